// Composition root of the browser application: wires the modules together and starts it.
// Nothing imports this file.
import { hooks } from './hooks.js';

void hooks;
