// The render error boundary with its texts from the page's translations.
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { RenderErrorBoundary } from "./RenderErrorBoundary";

export function ErrorBoundary({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const texts = {
    title: t("errorBoundary.title"),
    description: t("errorBoundary.description"),
    retry: t("errorBoundary.retry"),
  };
  return <RenderErrorBoundary texts={texts}>{children}</RenderErrorBoundary>;
}
