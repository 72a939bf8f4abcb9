import "@plx/shared/testing/pageTestSetup";
