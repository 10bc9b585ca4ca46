export { Button, type ButtonProps, type ButtonSize, type ButtonVariant } from './Button';
export { Dialog, type DialogProps } from './Dialog';
export { useLayer } from './layers';
export { Menu, MenuItem, type MenuItemProps, type MenuProps } from './Menu';
export { PageError, PageLoading } from './PageStates';
export { SourceFormatBadge, sourceFormatLabel } from './SourceFormatBadge';
