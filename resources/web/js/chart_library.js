// The page's chart library (uPlot), which the build copies into the vendor folder from npm. Null
// when the folder lacks it: the page then runs without its charts and says so.
import './locale.js';

const uPlot = await import('../vendor/uPlot.esm.js').then((m) => m.default, () => null);

export { uPlot };
