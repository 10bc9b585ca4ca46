import { useEffect, useRef, useState } from 'react';
import { splashGreys, splashProgress } from './splash';

/** A grey fade of SPLASH_MS with the product name; Escape skips it. Calls onFinish exactly once. */
export function SplashScreen({ onFinish }: { onFinish: () => void }) {
  const [progress, setProgress] = useState(0);
  const finished = useRef(false);
  const finish = useRef(onFinish);
  useEffect(() => {
    finish.current = onFinish;
  });

  useEffect(() => {
    let frame = 0;
    const start = performance.now();
    const done = () => {
      finished.current = true;
      finish.current();
    };
    const tick = () => {
      const { linear, shown } = splashProgress(performance.now() - start);
      setProgress(shown);
      if (linear < 1) frame = requestAnimationFrame(tick);
      else if (!finished.current) done();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      if (finished.current) return;
      cancelAnimationFrame(frame);
      setProgress(1);
      done();
    };
    if (!finished.current) frame = requestAnimationFrame(tick);
    window.addEventListener('keydown', onKeyDown);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('keydown', onKeyDown);
    };
  }, []);

  const { background, text } = splashGreys(progress);
  return (
    <div
      data-testid="splash"
      className="flex h-screen w-full items-center justify-center"
      style={{ backgroundColor: `rgb(${background}, ${background}, ${background})` }}
    >
      <h1 className="font-display text-4xl font-bold" style={{ color: `rgb(${text}, ${text}, ${text})` }}>
        Kivaro
      </h1>
    </div>
  );
}
