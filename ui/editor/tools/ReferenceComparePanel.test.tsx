import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { fakeNative } from '../../testing';
import { conventionalReferencePath, lineDifference, referenceTextOf } from './referenceCompare';
import { NO_CONVENTIONAL_PATH, ReferenceComparePanel } from './ReferenceComparePanel';

afterEach(() => fakeNative.reset());

describe('the reference rules', () => {
  it.each([
    ['the file URL first', { fileUrl: '/cases/day.one.mp3', channelFiles: JSON.stringify({ allMixPath: '/mix.mp3' }) }, '/cases/day.one.debug.txt'],
    ['else the mix path', { fileUrl: null, channelFiles: JSON.stringify({ allMixPath: '/work/mix.mp3', channelPaths: ['/c0.mp3'] }) }, '/work/mix.debug.txt'],
    ['else the first channel', { fileUrl: null, channelFiles: JSON.stringify({ channelPaths: ['/c0.mp3'] }) }, '/c0.debug.txt'],
    ['a name without extension', { fileUrl: '/a.b/recording', channelFiles: null }, '/a.b/recording.debug.txt'],
    ['none without audio', { fileUrl: null, channelFiles: null }, null],
  ])('%s', (_name, transcript, expected) => {
    expect(conventionalReferencePath(transcript)).toBe(expected);
  });

  it.each([
    ['plain text as it is', ' plain\ntext', ' plain\ntext'],
    ['a JSON object\'s fullText', '  {"fullText": "a b", "words": [{"word": "x"}]}', 'a b'],
    ['else its words or texts, empties dropped', '{"words": [{"word": "a"}, {"text": "b"}, {"word": ""}, 7, {"word": "c"}]}', 'a b c'],
    ['text that only looks like JSON', '{not json', '{not json'],
  ])('reads %s', (_name, file, expected) => {
    expect(referenceTextOf(file)).toBe(expected);
  });

  it('diffs lines with their line breaks, exactly', async () => {
    const parts = await new Promise((resolve) => lineDifference('a\nb\r\nc\n', 'a\nB\r\nc\n', resolve));
    expect(parts).toEqual([
      { value: 'a\n', count: 1, added: false, removed: false },
      { value: 'b\r\n', count: 1, added: false, removed: true },
      { value: 'B\r\n', count: 1, added: true, removed: false },
      { value: 'c\n', count: 1, added: false, removed: false },
    ]);
  });

  it('gives up past its time limit', async () => {
    const lines = (seed: number) => Array.from({ length: 20_000 }, (_, i) => `${(i * seed) % 7919}`).join('\n');
    expect(await new Promise((resolve) => lineDifference(lines(31), lines(37), resolve, 1))).toBeNull();
  });
});

describe('ReferenceComparePanel', () => {
  const transcript = { fileUrl: '/cases/plea.mp3', channelFiles: null };
  const words = ['Good', 'morning'].map((word) => ({ word }));

  it('loads the conventional file on opening and shows the difference as text', async () => {
    fakeNative.handle({ read_text_file: ({ filePath }: { filePath: string }) => (filePath === '/cases/plea.debug.txt' ? '{"fullText": "<b>Good</b> evening"}' : '') });
    render(<ReferenceComparePanel transcript={transcript} words={words} exportText={'Judge: Good morning\nCounsel: Thanks'} />);
    expect(screen.getByText('Reference: /cases/plea.debug.txt')).toBeInTheDocument();
    await waitFor(() => expect(screen.getByTestId('reference-diff').querySelectorAll('[data-change]')).toHaveLength(2));
    const diff = screen.getByTestId('reference-diff');
    expect(diff.querySelector('[data-change="removed"]')).toHaveTextContent('<b>Good</b> evening');
    expect(diff.querySelector('b')).toBeNull();
    expect(diff.querySelector('[data-change="added"]')).toHaveTextContent('Good morning');

    await userEvent.selectOptions(screen.getByLabelText('App output:'), 'Export-formatted (speaker: text)');
    expect(screen.getByRole('heading', { name: 'App (export)' })).toBeInTheDocument();
    await waitFor(() => expect(diff.querySelector('[data-change="added"]')).toHaveTextContent('Judge: Good morning Counsel: Thanks'));
  });

  it('shows a failed load and clears the reference, and asks for a path it does not have', async () => {
    fakeNative.handle({ read_text_file: 'Good morning', select_files: ['/elsewhere/ref.txt'] });
    const { rerender } = render(<ReferenceComparePanel transcript={transcript} words={words} exportText="" />);
    await waitFor(() => expect(screen.getByTestId('reference-text')).toHaveTextContent('Good morning'));
    fakeNative.fail('read_text_file', 'Failed to read file: No such file or directory');
    await userEvent.click(screen.getByRole('button', { name: 'Pick file…' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Failed to read file: No such file or directory');
    expect(screen.getByText('Reference: /elsewhere/ref.txt')).toBeInTheDocument();
    expect(screen.getByTestId('reference-text')).toBeEmptyDOMElement();

    rerender(<ReferenceComparePanel transcript={null} words={words} exportText="" />);
    await userEvent.click(screen.getByRole('button', { name: 'Load .debug.txt' }));
    expect(screen.getByRole('alert')).toHaveTextContent(NO_CONVENTIONAL_PATH);
  });
});
