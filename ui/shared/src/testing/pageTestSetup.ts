// What every page's Vitest suite sets up before its tests: the DOM matchers,
// the testing library's wait, and a clean document and bridge after each test.
import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { setNativeBridge } from "../native";
import { pageTestWait } from "../pageBuild";

// waitFor and findBy end as soon as what they wait for comes; beside the
// native test programs a loaded machine takes many seconds to draw a view.
configure({ asyncUtilTimeout: pageTestWait });

afterEach(() => {
  cleanup();
  setNativeBridge(null);
});
