import i18next, { type i18n as I18n } from "i18next";
import { initReactI18next } from "react-i18next";
import { en } from "./en";
import { ja } from "./ja";

export const resources = {
  ja: { translation: ja },
  en: { translation: en },
} as const;

/** A fresh translation instance: Japanese first and as fallback, values inserted unescaped. */
export function createI18n(): I18n {
  const instance = i18next.createInstance();
  void instance.use(initReactI18next).init({
    resources,
    lng: "ja",
    fallbackLng: "ja",
    defaultNS: "translation",
    ns: ["translation"],
    interpolation: { escapeValue: false },
    initAsync: false,
    showSupportNotice: false,
  } as Parameters<I18n["init"]>[0]);
  return instance;
}

/** The locale of the dates, times and numbers the page shows. */
export function pageLocale(language: string | undefined): string {
  return language === "en" ? "en-US" : "ja-JP";
}
