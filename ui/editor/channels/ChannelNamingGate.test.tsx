import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { canApplyChannelNames, isGenericChannelLabel, needsChannelNaming } from '../document/speakerOps';
import { ChannelNamingGate } from './ChannelNamingGate';

describe('ChannelNamingGate', () => {
  it.each([
    ['Channel 1', true],
    ['ch2', true],
    ['Ch. 3', true],
    ['Track 4', true],
    [' mic 1 ', true],
    ['Speaker 2', true],
    ['Channel', false],
    ['Judge', false],
    ['Channel 1 judge', false],
  ])('"%s" is generic: %s', (label, generic) => expect(isGenericChannelLabel(label)).toBe(generic));

  it.each([
    [['Ch 1', 'Ch 2'], true],
    [['Ch 1', 'Judge'], false],
    [[], false],
  ])('channels %j are offered the gate: %s', (labels, offered) =>
    expect(needsChannelNaming(labels.map((label, index) => ({ index, label })))).toBe(offered));

  it.each([
    [['Judge', 'Witness'], true],
    [['Judge', '   '], false],
    [['', 'Witness'], false],
  ])('names %j may be applied: %s', (names, allowed) => expect(canApplyChannelNames(names)).toBe(allowed));

  const channels = [
    { index: 0, label: 'Ch 1', volume: 1 },
    { index: 1, label: 'Ch 2', volume: 0.5 },
  ];

  it('keeps Continue disabled while a field is blank, then passes the trimmed labels with the rest of each entry', () => {
    const onApply = vi.fn();
    render(<ChannelNamingGate open channels={channels} onApply={onApply} onSkip={() => {}} />);
    expect(screen.getByRole('dialog', { name: 'Name each channel' })).toBeInTheDocument();
    const first = screen.getByLabelText('Channel 1');
    const second = screen.getByLabelText('Channel 2');
    expect(second).toHaveAttribute('placeholder', 'e.g. Prosecutor, Witness 2');
    const continueButton = screen.getByRole('button', { name: 'Continue proofreading' });
    fireEvent.change(second, { target: { value: '  ' } });
    expect(continueButton).toBeDisabled();
    fireEvent.change(first, { target: { value: '  Judge ' } });
    fireEvent.change(second, { target: { value: 'Witness' } });
    expect(continueButton).toBeEnabled();
    fireEvent.click(continueButton);
    expect(onApply).toHaveBeenCalledWith([
      { index: 0, label: 'Judge', volume: 1 },
      { index: 1, label: 'Witness', volume: 0.5 },
    ]);
  });

  it('calls onSkip, and shows nothing when closed or without channels', () => {
    const onSkip = vi.fn();
    const { rerender } = render(<ChannelNamingGate open channels={channels} onApply={() => {}} onSkip={onSkip} />);
    fireEvent.click(screen.getByRole('button', { name: 'Skip for now' }));
    expect(onSkip).toHaveBeenCalledTimes(1);
    rerender(<ChannelNamingGate open={false} channels={channels} onApply={() => {}} onSkip={onSkip} />);
    expect(screen.queryByRole('dialog')).toBeNull();
    rerender(<ChannelNamingGate open channels={[]} onApply={() => {}} onSkip={onSkip} />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
