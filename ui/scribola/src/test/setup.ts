import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { setNativeBridge } from "@plx/shared/native";

// waitFor and findBy give up after a second by default; beside the native
// test programs a loaded machine takes longer than that to draw a view.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => {
  cleanup();
  setNativeBridge(null);
});
