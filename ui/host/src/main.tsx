import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { installGlobalErrorHooks } from "@plx/shared/logger";
import { createI18n } from "./i18n";
import { PageFrame } from "./PageFrame";
import { ErrorBoundary } from "@plx/shared/ErrorBoundary";
import "./index.css";

installGlobalErrorHooks();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <I18nextProvider i18n={createI18n()}>
        <ErrorBoundary>
          <PageFrame />
        </ErrorBoundary>
      </I18nextProvider>
    </StrictMode>,
  );
}
