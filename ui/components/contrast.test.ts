// The colour tokens of styles.css, checked pair by pair against WCAG AA, and
// the stacking layers in their order. The pairs are those the pages draw:
// text on the page, on panels and on raised controls; a control's edge.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const uiDir = path.resolve(import.meta.dirname, '..');
const css = readFileSync(path.join(uiDir, 'styles.css'), 'utf8');

type Rgb = [number, number, number];

function hex(text: string): Rgb {
  const value = Number.parseInt(text.slice(1), 16);
  return [(value >> 16) & 255, (value >> 8) & 255, value & 255];
}

function hsl(h: number, s: number, l: number): Rgb {
  const a = (s / 100) * Math.min(l / 100, 1 - l / 100);
  const f = (n: number) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l / 100 - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

function luminance([r, g, b]: Rgb): number {
  const channel = (c: number) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

function contrast(a: Rgb, b: Rgb): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

const tokens = new Map<string, Rgb>(
  Array.from(css.matchAll(/--color-([\w-]+):\s*(#[0-9a-fA-F]{6});/g), ([, name, value]) => [name, hex(value)]),
);
const [, h, s, l] = /--background:\s*([\d.]+)\s+([\d.]+)%\s+([\d.]+)%/.exec(css) ?? [];
tokens.set('page', hsl(Number(h), Number(s), Number(l)));

const colour = (name: string): Rgb => {
  const value = tokens.get(name);
  if (!value) throw new Error(`styles.css has no colour token ${name}`);
  return value;
};

const TEXT = 4.5;
const EDGE = 3;

describe('contrast of the colour tokens', () => {
  it('reads the page background as the theme gives it (#2e2e2e)', () => {
    expect(colour('page')).toEqual(hex('#2e2e2e'));
  });

  // Palette steps the library used before its tokens, to show the ratio is the one a checker reports.
  it.each<[string, string, number]>([
    ['the Open button on the page', '#27272a', 1.1],
    ['the run summary on the page', '#71717a', 2.8],
  ])('measures %s (%s) at %s:1', (_what, old, ratio) => {
    expect(contrast(hex(old), colour('page'))).toBeCloseTo(ratio, 1);
  });

  it.each<[string, string, string, number]>([
    ['body text', 'ink', 'page', TEXT],
    ['body text', 'ink', 'surface', TEXT],
    ['body text', 'ink', 'surface-raised', TEXT],
    ['secondary text', 'ink-muted', 'page', TEXT],
    ['secondary text', 'ink-muted', 'surface', TEXT],
    ['secondary text', 'ink-muted', 'surface-raised', TEXT],
    ['hints and the run summary', 'ink-subtle', 'page', TEXT],
    ['hints and the run summary', 'ink-subtle', 'surface', TEXT],
    ['hints and the run summary', 'ink-subtle', 'surface-raised', TEXT],
    ['links', 'link', 'page', TEXT],
    ['links', 'link', 'surface', TEXT],
    ['errors', 'danger', 'page', TEXT],
    ['errors', 'danger', 'surface', TEXT],
    ['notices', 'warning', 'page', TEXT],
    ['notices', 'warning', 'surface', TEXT],
    ['success', 'success', 'page', TEXT],
    ['primary buttons', 'on-accent', 'accent', TEXT],
    ['primary buttons under the pointer', 'on-accent', 'accent-strong', TEXT],
    ['the edge of a button or field on the page', 'line-strong', 'page', EDGE],
    ['the edge of a button or field on a panel', 'line-strong', 'surface', EDGE],
    ['the edge of a raised button', 'line-strong', 'surface-raised', EDGE],
    ['a ticked box or slider thumb on a panel', 'accent', 'surface', EDGE],
  ])('%s: %s on %s reaches %s:1', (_use, fg, bg, least) => {
    expect(contrast(colour(fg), colour(bg))).toBeGreaterThanOrEqual(least);
  });
});

describe('stacking layers', () => {
  const layers = new Map(Array.from(css.matchAll(/--layer-([\w-]+):\s*(\d+);/g), ([, name, value]) => [name, Number(value)]));

  // A menu dropping from the navigation bar lies over the player bar below it,
  // a dialog covers a menu left open, and a menu opened in a dialog lies over it.
  it('stacks raised content, bars, side panels, the navigation bar, console, menu, dialog, menu of a dialog, toast, drop overlay and selection preview in that order', () => {
    const order = ['raised', 'bar', 'panel', 'navbar', 'console', 'menu', 'dialog', 'dialog-menu', 'toast', 'drop', 'preview'];
    expect([...layers.keys()].sort((a, b) => layers.get(a)! - layers.get(b)!)).toEqual(order);
    expect(new Set(layers.values()).size).toBe(layers.size);
  });
});

describe('the pages use the tokens', () => {
  const sources = (dir: string): string[] =>
    readdirSync(dir).flatMap((name) => {
      const full = path.join(dir, name);
      if (statSync(full).isDirectory()) return ['node_modules', 'dist', 'e2e', 'testing'].includes(name) ? [] : sources(full);
      return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [full] : [];
    });

  it('draws with no raw zinc palette class and no stacking number of its own', () => {
    const found = sources(uiDir).flatMap((file) => {
      const text = readFileSync(file, 'utf8');
      const hits = [...text.matchAll(/\b[a-z-]+-zinc-\d+(?:\/\d+)?\b|\bz-(?:\d+|\[\d+\])/g)].map((m) => m[0]);
      return hits.map((hit) => `${path.relative(uiDir, file)}: ${hit}`);
    });
    expect(found).toEqual([]);
  });
});
