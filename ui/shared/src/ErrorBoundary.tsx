// Catches failures of drawing anywhere below it, reports them and shows a
// panel in place of the page; "Retry" builds the page again from the start.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { withTranslation, type WithTranslation } from "react-i18next";
import { reportRenderError } from "./logger";

interface State {
  error: Error | null;
}

class Boundary extends Component<WithTranslation & { children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    reportRenderError(error, info.componentStack);
  }

  render() {
    const { t } = this.props;
    if (this.state.error === null) return this.props.children;
    return (
      <div role="alert" className="flex min-h-screen flex-col items-center justify-center gap-3 p-6 text-center">
        <h1 className="text-2xl font-semibold">{t("errorBoundary.title")}</h1>
        <p className="max-w-md text-sm text-gray-400">{t("errorBoundary.description")}</p>
        <button
          type="button"
          className="rounded bg-blue-600 px-4 py-2 text-white hover:bg-blue-500"
          onClick={() => this.setState({ error: null })}
        >
          {t("errorBoundary.retry")}
        </button>
      </div>
    );
  }
}

export const ErrorBoundary = withTranslation()(Boundary);
