import { useState } from 'react';
import { BrowserRouter } from 'react-router';
import { AppRoutes } from './AppRoutes';
import { KivPackageOpenListener } from './KivPackageOpenListener';
import { FileDropZone } from '../import';
import { ApiBaseUrlIndicator } from '../sync';
import { SplashScreen } from './SplashScreen';

/**
 * The splash once per page load, then the router. Packages opened before the
 * splash ends wait in the native pending list until the listener takes them.
 */
export function App() {
  const [splash, setSplash] = useState(true);
  return (
    <>
      <ApiBaseUrlIndicator />
      {splash ? (
        <SplashScreen onFinish={() => setSplash(false)} />
      ) : (
        <BrowserRouter>
          <KivPackageOpenListener />
          <FileDropZone>
            <AppRoutes />
          </FileDropZone>
        </BrowserRouter>
      )}
    </>
  );
}
