import type { ReactNode } from 'react';
import { Navigate, Route, Routes } from 'react-router';
import { AppLayout } from './AppLayout';
import {
  AccountPage,
  ProofreaderPage,
  RecipesPage,
  TranscriptSettingsPage,
  UserSettingsPage,
} from './placeholders';
import { TranscriptsList } from '../library';
import { AudioPlayerPage } from '../playback';

const page = (content: ReactNode) => <AppLayout>{content}</AppLayout>;

// The first match renders; there is no fallback, so an unknown path renders nothing.
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<Navigate to="/transcripts" replace />} />
      {/* The window opens the document by name (kiv://app/index.html): that is the start too. */}
      <Route path="/index.html" element={<Navigate to="/transcripts" replace />} />
      <Route path="/transcripts" element={page(<TranscriptsList />)} />
      <Route path="/transcripts/:id" element={page(<ProofreaderPage />)} />
      <Route path="/audio-player/:id" element={page(<AudioPlayerPage />)} />
      <Route path="/settings" element={<Navigate to="/settings/transcripts" replace />} />
      <Route path="/recipes" element={page(<RecipesPage />)} />
      <Route path="/settings/transcripts" element={page(<TranscriptSettingsPage />)} />
      <Route path="/settings/user" element={page(<UserSettingsPage />)} />
      <Route path="/settings/account" element={page(<AccountPage />)} />
    </Routes>
  );
}
