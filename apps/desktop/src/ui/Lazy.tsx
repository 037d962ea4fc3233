// A view loaded on demand as its own chunk: shows a quiet placeholder until the code is there,
// and a sentence (with the raw text behind "Details") if it cannot be loaded.
import type { ComponentType, JSX } from "preact";
import { useEffect, useState } from "preact/hooks";
import { Details } from "./Details";

export function lazyView<P extends object>(load: () => Promise<{ default: ComponentType<P> }>): ComponentType<P> {
  let cached: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const get = () => (pending ??= load().then((m) => (cached = m.default)));
  return function LazyView(props: P): JSX.Element {
    const [C, setC] = useState<ComponentType<P> | null>(() => cached);
    const [error, setError] = useState<unknown>(null);
    useEffect(() => {
      if (C) return;
      let live = true;
      get().then(
        (c) => live && setC(() => c),
        (e) => {
          pending = null;
          if (live) setError(e);
        },
      );
      return () => {
        live = false;
      };
    }, [C]);
    if (error) {
      return (
        <div class="view-message" role="alert">
          <p>This part of the window could not be loaded.</p>
          <Details text={String(error)} />
        </div>
      );
    }
    return C ? <C {...props} /> : <div class="view-loading" aria-busy="true" />;
  };
}
