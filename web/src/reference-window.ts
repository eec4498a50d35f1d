// The references window's page module; its parts live in reference-window/.
export { start } from "./reference-window/referenceWindow";
