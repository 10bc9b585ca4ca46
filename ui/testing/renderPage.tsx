import { render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { type RecipeRunner, RecipeRunnerProvider } from '../recipes';

export interface RenderPageOptions {
  /** Where the page starts, e.g. "/transcripts". */
  path?: string;
  /** The route pattern of the page; the start path when not given. */
  route?: string;
  /** Other routes the page may go to, by pattern. */
  routes?: Record<string, ReactNode>;
  /** The recipe runner handed in; none by default, so a page test never starts a real run. */
  recipeRunner?: RecipeRunner | null;
}

/** Renders one page in a memory router with the services a page gets; `path()` tells where it went. */
export function renderPage(page: ReactNode, { path = '/', route, routes = {}, recipeRunner = null }: RenderPageOptions = {}) {
  let current = path;
  function LocationProbe() {
    current = useLocation().pathname;
    return null;
  }
  const view = render(
    <RecipeRunnerProvider runner={recipeRunner}>
      <MemoryRouter initialEntries={[path]}>
        <LocationProbe />
        <Routes>
          <Route path={route ?? path} element={page} />
          {Object.entries(routes).map(([pattern, element]) => (
            <Route key={pattern} path={pattern} element={element} />
          ))}
        </Routes>
      </MemoryRouter>
    </RecipeRunnerProvider>,
  );
  return { ...view, path: () => current };
}
