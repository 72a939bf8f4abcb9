// Catches failures of drawing anywhere below it, reports them and shows a
// panel in place of the page; the retry button builds the page again from
// the start. The panel's texts come from the page that uses it.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { reportRenderError } from "./logger";

export interface RenderErrorTexts {
  title: string;
  description: string;
  retry: string;
}

interface Props {
  texts: RenderErrorTexts;
  children: ReactNode;
}

interface State {
  error: Error | null;
}

export class RenderErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    reportRenderError(error, info.componentStack);
  }

  render() {
    const { texts } = this.props;
    if (this.state.error === null) return this.props.children;
    return (
      <div role="alert" className="flex min-h-screen flex-col items-center justify-center gap-3 p-6 text-center">
        <h1 className="text-2xl font-semibold">{texts.title}</h1>
        <p className="max-w-md text-sm text-gray-400">{texts.description}</p>
        <button
          type="button"
          className="rounded bg-blue-600 px-4 py-2 text-white hover:bg-blue-500"
          onClick={() => this.setState({ error: null })}
        >
          {texts.retry}
        </button>
      </div>
    );
  }
}
