// The stand-in box of a view that later work fills in: it shows the view's name.
import type { ReactNode } from "react";

export function Placeholder({ name, children }: { name: string; children?: ReactNode }) {
  return (
    <section data-view={name} className="p-2 text-sm opacity-80">
      <h2 className="font-bold">{name}</h2>
      {children}
    </section>
  );
}
