// Imported before the chart library. WebKitGTK reports the process locale as navigator.language, and
// under LANG=C that is "C", which Intl rejects; uPlot builds a number format from it while it
// loads and would fail. An unusable tag is replaced by a valid one for this page only.
  try {
    Intl.getCanonicalLocales(navigator.language);
  } catch {
    Object.defineProperty(navigator, 'language', { value: 'en-US', configurable: true });
  }
