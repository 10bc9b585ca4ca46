import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  chooseExportAction,
  getExportRequest,
  getPageHeader,
  getToolsPanel,
  resetPageHeader,
  resetToolsPanel,
  setPageHeader,
  setToolsPanel,
  setToolsPanelOpen,
  setToolsPanelTab,
  subscribeExportRequest,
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
    setPageHeader({ status: 'Saved', exportActions: [{ id: 'txt', label: 'Text' }] });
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
    expect(getToolsPanel()).toEqual({ available: false, open: false, tab: 'session', filename: null });
  });

  it('takes a record whole, without merging: a missing filename stays missing', () => {
    const record: ToolsPanel = { available: true, open: true, tab: 'review' };
    setToolsPanel(record);
    const stored = getToolsPanel();
    expect(stored).toEqual(record);
    expect(stored).not.toBe(record);
    expect('filename' in stored).toBe(false);
  });

  it('opens, closes and changes tab through its setters, keeping the other fields; an unchanged value tells no one', () => {
    setToolsPanel({ available: true, open: false, tab: 'session', filename: 'a.trm' });
    const listener = vi.fn();
    const stop = subscribeToolsPanel(listener);
    setToolsPanelOpen(true);
    setToolsPanelTab('debug');
    expect(getToolsPanel()).toEqual({ available: true, open: true, tab: 'debug', filename: 'a.trm' });
    expect(listener).toHaveBeenCalledTimes(2);
    setToolsPanelOpen(true);
    setToolsPanelTab('debug');
    expect(listener).toHaveBeenCalledTimes(2);
    setToolsPanelOpen(false);
    expect(getToolsPanel()).toMatchObject({ open: false, tab: 'debug' });
    resetToolsPanel();
    expect(listener).toHaveBeenCalledTimes(4);
    expect(getToolsPanel()).toMatchObject({ available: false, open: false, tab: 'session' });
    stop();
  });
});

describe('ExportRequestStore', () => {
  it('tells its subscribers of each choice before the choice returns, the same entry twice as two requests', () => {
    const heard: (string | null)[] = [];
    const stop = subscribeExportRequest(() => heard.push(getExportRequest().id));
    const before = getExportRequest().serial;
    chooseExportAction('save-srt');
    expect(heard).toEqual(['save-srt']);
    chooseExportAction('save-srt');
    expect(heard).toEqual(['save-srt', 'save-srt']);
    expect(getExportRequest()).toEqual({ id: 'save-srt', serial: before + 2 });
    stop();
  });
});

// What a store holds can be copied whole (a function or a React element cannot be), so no view hands another its code through it.
describe('the records hold data only', () => {
  it.each<[string, () => unknown]>([
    ['the header with nested export entries', () => {
      setPageHeader({ title: 'R v Smith', exportActions: [{ id: 'txt', label: 'Text' }, { id: 'subs', label: 'Subtitles', children: [{ id: 'srt', label: 'SRT' }] }] });
      return getPageHeader();
    }],
    ['the tools panel', () => {
      setToolsPanel({ available: true, open: false, tab: 'session', filename: 'a.trm' });
      setToolsPanelOpen(true);
      return getToolsPanel();
    }],
    ['an export request', () => {
      chooseExportAction('save-kiv');
      return getExportRequest();
    }],
  ])('%s survives a structured clone unchanged', (_what, fill) => {
    const record = fill();
    expect(structuredClone(record)).toEqual(record);
  });
});
