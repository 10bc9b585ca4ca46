export * from './legacyModel';
export * from './legacyViews';
