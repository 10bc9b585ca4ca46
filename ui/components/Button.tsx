import type { ButtonHTMLAttributes, Ref } from 'react';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'link';
export type ButtonSize = 'sm' | 'md' | 'icon';

const VARIANTS: Record<ButtonVariant, string> = {
  // White on the accent, and the accent's darker step under the pointer: both above 4.5:1.
  primary: 'bg-accent font-medium text-on-accent hover:bg-accent-strong',
  // The strong line gives the button an edge the eye finds on every background.
  secondary: 'border border-line-strong bg-surface-raised text-ink hover:bg-line',
  ghost: 'text-ink-muted hover:bg-surface-raised hover:text-ink',
  link: 'text-link underline-offset-2 underline hover:text-ink',
};

const SIZES: Record<ButtonSize, string> = {
  sm: 'h-7 gap-1 rounded-md px-2 text-xs',
  md: 'h-8 gap-1.5 rounded-md px-3 text-sm',
  icon: 'size-8 justify-center rounded-md',
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  ref?: Ref<HTMLButtonElement>;
}

/** The page's button; `link` draws as inline text and takes no size. */
export function Button({ variant = 'secondary', size = 'md', type = 'button', className = '', ref, ...rest }: ButtonProps) {
  const shape = variant === 'link' ? 'text-xs' : `inline-flex shrink-0 items-center whitespace-nowrap ${SIZES[size]}`;
  return (
    <button
      ref={ref}
      type={type}
      className={`${shape} ${VARIANTS[variant]} focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-link disabled:cursor-default disabled:opacity-60 ${className}`}
      {...rest}
    />
  );
}
