import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { setNativeBridge } from "@plx/shared/native";

afterEach(() => {
  cleanup();
  setNativeBridge(null);
});
