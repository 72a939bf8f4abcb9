import { Component, type ErrorInfo, type ReactNode } from "react";
import { withTranslation, type WithTranslation } from "react-i18next";
import { logger } from "@plx/shared/logger";

interface State {
  error: Error | null;
}

class Boundary extends Component<WithTranslation & { children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    logger.error("View failed while drawing", { error: error.message, componentStack: info.componentStack ?? null });
  }

  render() {
    const { t } = this.props;
    if (this.state.error === null) return this.props.children;
    return (
      <div role="alert" className="p-4">
        <h1 className="font-bold">{t("errorBoundary.title")}</h1>
        <p>{t("errorBoundary.description")}</p>
        <button onClick={() => this.setState({ error: null })}>{t("errorBoundary.retry")}</button>
      </div>
    );
  }
}

export const ErrorBoundary = withTranslation()(Boundary);
