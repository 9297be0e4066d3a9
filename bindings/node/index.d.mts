// Type declarations of the tavrix Node.js binding as an ES module: the names
// of index.d.ts, and the whole module as the default export.
import * as tavrix from './index.js';

export * from './index.js';
export default tavrix;
