import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { RenderErrorBoundary } from "@plx/shared/RenderErrorBoundary";
import { installErrorHooks } from "./errorHooks";
import { AppShell } from "./frame/AppShell";
import "./index.css";

const RENDER_ERROR_TEXTS = {
  title: "予期しないエラーが発生しました",
  description: "エラー内容はログに記録されました。アプリを再起動してください。",
  retry: "再試行",
};

installErrorHooks();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <RenderErrorBoundary texts={RENDER_ERROR_TEXTS}>
        <AppShell />
      </RenderErrorBoundary>
    </StrictMode>,
  );
}
