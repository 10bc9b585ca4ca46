import { fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { renderPage } from '../testing';
import { SettingsLayout } from './SettingsLayout';

describe('SettingsLayout', () => {
  it.each([
    ['/settings/user', 'User'],
    ['/settings/account/linked', 'Account'],
  ])('at %s marks %s as the current entry, shows the three entries in order and the title above the content', (path, current) => {
    renderPage(
      <SettingsLayout title="User Settings" subtitle="Preferences">
        <p>content</p>
      </SettingsLayout>,
      { path },
    );
    const nav = screen.getByRole('navigation', { name: 'Settings' });
    const links = within(nav).getAllByRole('link');
    expect(links.map((link) => [link.textContent, link.getAttribute('href')])).toEqual([
      ['User', '/settings/user'],
      ['Transcripts', '/settings/transcripts'],
      ['Account', '/settings/account'],
    ]);
    expect(links.filter((link) => link.getAttribute('aria-current') === 'page').map((link) => link.textContent)).toEqual([current]);
    expect(screen.getByRole('heading', { level: 1, name: 'User Settings' })).toBeInTheDocument();
    expect(screen.getByText('content')).toBeInTheDocument();
  });

  it('changes the route on the page when an entry is clicked', () => {
    const view = renderPage(<SettingsLayout title="T" subtitle="S" />, { path: '/settings/user', route: '/settings/*' });
    fireEvent.click(screen.getByRole('link', { name: 'Transcripts' }));
    expect(view.path()).toBe('/settings/transcripts');
  });
});
