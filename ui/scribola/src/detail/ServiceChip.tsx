import { hueOf } from "../format";

/** A service name as a coloured pill in its own bidirectional isolate; nothing for an empty name. */
export function ServiceChip({ service }: { service: string }) {
  if (service === "") return null;
  const h = hueOf(service);
  return (
    <bdi
      className="inline-block shrink-0 rounded-full px-1.5 text-[10px] leading-4 whitespace-nowrap"
      style={{ background: `hsl(${h} 70% 92%)`, color: `hsl(${h} 70% 30%)` }}
    >
      {service}
    </bdi>
  );
}
