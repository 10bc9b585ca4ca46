import { AnimatePresence, motion } from 'motion/react';

const EASE = [0.22, 1, 0.36, 1] as const;

/** The text a chip shows: the trimmed value, or a dash when that is empty. */
export function flipChipText(value: string): string {
  return value.trim() || '—';
}

interface FlipChipProps {
  value: string;
  className?: string;
  delayMs?: number;
}

/**
 * A small header chip whose text flips over when it changes; the first text
 * does not animate. Given less room than its text, it ends the text with an
 * ellipsis; the tooltip holds the whole.
 */
export function FlipChip({ value, className = '', delayMs = 0 }: FlipChipProps) {
  const text = flipChipText(value);
  const transition = { duration: 0.42, ease: EASE, delay: delayMs / 1000 };
  return (
    <span
      title={text}
      className={`relative inline-flex min-w-0 overflow-hidden rounded border border-white/10 bg-black/80 px-2 py-0.5 font-mono text-[11px] tracking-[0.14em] whitespace-nowrap uppercase ${className}`}
      style={{ perspective: 900 }}
    >
      <span aria-hidden className="pointer-events-none absolute inset-x-0 top-1/2 h-px bg-white/15" />
      <AnimatePresence mode="wait" initial={false}>
        <motion.span
          key={text}
          initial={{ rotateX: -90, opacity: 0.25, y: -4 }}
          animate={{ rotateX: 0, opacity: 1, y: 0 }}
          exit={{ rotateX: 90, opacity: 0, y: 4 }}
          transition={transition}
          className="block min-w-0 truncate"
        >
          {text}
        </motion.span>
      </AnimatePresence>
    </span>
  );
}
