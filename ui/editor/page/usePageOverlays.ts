// What opens over the proofreader: the command palette (Cmd/Ctrl+K), the
// laser pointer, the expanded channel mixer and the review insights drawer.

import { useCallback, useState } from 'react';
import { usePaletteShortcut } from '../commands/ProofreaderHotkeys';

export function usePageOverlays() {
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [laserOn, setLaserOn] = useState(false);
  const [mixerExpanded, setMixerExpanded] = useState(false);
  const [drawerOpen, setDrawerOpen] = useState(false);
  usePaletteShortcut(useCallback(() => setPaletteOpen((open) => !open), []));
  return {
    paletteOpen,
    closePalette: useCallback(() => setPaletteOpen(false), []),
    laserOn,
    setLaserOn,
    toggleLaser: useCallback(() => setLaserOn((on) => !on), []),
    mixerExpanded,
    setMixerExpanded,
    drawerOpen,
    toggleDrawer: useCallback(() => setDrawerOpen((open) => !open), []),
  };
}

export type PageOverlays = ReturnType<typeof usePageOverlays>;
