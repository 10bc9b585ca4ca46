import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  getPageHeader,
  getToolsPanel,
  resetPageHeader,
  resetToolsPanel,
  setPageHeader,
  setToolsPanel,
  subscribePageHeader,
  subscribeToolsPanel,
  type ToolsPanel,
} from './pageStores';

afterEach(() => {
  resetPageHeader();
  resetToolsPanel();
});

const headerDefaults = {
  title: 'Proofreader',
  duration: '--:--',
  uploadedAt: 'Unknown',
  status: 'Active',
  exportMenuLabel: 'Export',
  exportActions: [],
};

describe('PageHeaderStore', () => {
  it('starts at the defaults', () => {
    expect(getPageHeader()).toEqual(headerDefaults);
  });

  it('merges the given fields and keeps the others; reset restores the defaults with an empty export list', () => {
    setPageHeader({ title: 'hearing-04.trm', duration: '12:30' });
    setPageHeader({ status: 'Saved', exportActions: [{ id: 'txt', label: 'Text', onSelect: () => {} }] });
    const { exportActions, ...rest } = getPageHeader();
    expect(rest).toEqual({ title: 'hearing-04.trm', duration: '12:30', uploadedAt: 'Unknown', status: 'Saved', exportMenuLabel: 'Export' });
    expect(exportActions.map((action) => action.id)).toEqual(['txt']);
    resetPageHeader();
    expect(getPageHeader()).toEqual(headerDefaults);
  });

  it('makes a new record on every change and tells subscribers in order, until they leave', () => {
    const heard: string[] = [];
    const first = vi.fn(() => heard.push('first:' + getPageHeader().title));
    const stopFirst = subscribePageHeader(first);
    const stopSecond = subscribePageHeader(() => heard.push('second'));
    const before = getPageHeader();
    setPageHeader({ title: 'A' });
    expect(getPageHeader()).not.toBe(before);
    const afterSet = getPageHeader();
    resetPageHeader();
    expect(getPageHeader()).not.toBe(afterSet);
    expect(heard).toEqual(['first:A', 'second', 'first:Proofreader', 'second']);
    stopFirst();
    setPageHeader({ title: 'B' });
    expect(first).toHaveBeenCalledTimes(2);
    stopSecond();
  });
});

describe('ToolsPanelStore', () => {
  it('starts at the defaults: no panel, so no Tools button', () => {
    expect(getToolsPanel()).toMatchObject({ available: false, open: false, tab: 'session', panel: null, filename: null });
  });

  it('takes a record whole, without merging: a missing filename stays missing', () => {
    const setOpen = vi.fn();
    const record: ToolsPanel = { available: true, open: true, tab: 'review', setOpen, setTab: () => {}, panel: null };
    setToolsPanel(record);
    const stored = getToolsPanel();
    expect(stored).toEqual(record);
    expect(stored).not.toBe(record);
    expect('filename' in stored).toBe(false);
    stored.setOpen(false);
    expect(setOpen).toHaveBeenCalledWith(false);
  });

  it('tells subscribers of set and reset, and the default setters do nothing', () => {
    const listener = vi.fn();
    const stop = subscribeToolsPanel(listener);
    setToolsPanel({ ...getToolsPanel(), available: true, filename: 'a.trm' });
    resetToolsPanel();
    expect(listener).toHaveBeenCalledTimes(2);
    expect(() => getToolsPanel().setOpen(true)).not.toThrow();
    expect(getToolsPanel().open).toBe(false);
    stop();
  });
});
