// The Orbet commands as the page calls them: the command layer's wrappers,
// named here once so that the sync pages need not reach into core for them.
export {
  orbetClearApiKey,
  orbetGetApiKey,
  orbetGetBaseUrl,
  orbetGetStatus,
  orbetGetSyncDiagnostics,
  orbetLinkDevice,
  orbetOpenBrowser,
  orbetPollLink,
  orbetPushLocalTranscripts,
  orbetRunInitialSync,
  orbetSetBaseUrl,
  orbetStoreApiKey,
} from '../core/desktopCommands';
