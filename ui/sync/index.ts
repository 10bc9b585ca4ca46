export * from './orbetAddresses';
