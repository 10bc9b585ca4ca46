import { Navigate, Route, Routes } from 'react-router';
import { AppLayout } from './AppLayout';
import { TranscriptSettingsPage } from './TranscriptSettingsPage';
import { UserSettingsPage } from './UserSettingsPage';
import { ProofreaderPage } from '../editor';
import { TranscriptsList } from '../library';
import { AudioPlayerPage } from '../playback';
import { RecipesPage } from '../recipes';
import { ACCOUNT_PAGE_SUBTITLE, ACCOUNT_PAGE_TITLE, AccountPage } from '../sync';
import { SettingsLayout } from './SettingsLayout';

// The first match renders; there is no fallback, so an unknown path renders nothing.
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<Navigate to="/transcripts" replace />} />
      {/* The window opens the document by name (kiv://app/index.html): that is the start too. */}
      <Route path="/index.html" element={<Navigate to="/transcripts" replace />} />
      <Route path="/settings" element={<Navigate to="/settings/transcripts" replace />} />
      {/* One layout route: the frame and its bar stay mounted while the page below changes. */}
      <Route element={<AppLayout />}>
        <Route path="/transcripts" element={<TranscriptsList />} />
        <Route path="/transcripts/:id" element={<ProofreaderPage />} />
        <Route path="/audio-player/:id" element={<AudioPlayerPage />} />
        <Route path="/recipes" element={<RecipesPage />} />
        <Route path="/settings/transcripts" element={<TranscriptSettingsPage />} />
        <Route path="/settings/user" element={<UserSettingsPage />} />
        <Route
          path="/settings/account"
          element={
            // The settings frame is the shell's; the account page inside it belongs to sync.
            <SettingsLayout title={ACCOUNT_PAGE_TITLE} subtitle={ACCOUNT_PAGE_SUBTITLE}>
              <AccountPage />
            </SettingsLayout>
          }
        />
      </Route>
    </Routes>
  );
}
