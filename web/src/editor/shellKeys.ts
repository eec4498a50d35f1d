// Keys that belong to the window's shell, not to the editors: Ctrl+S (save), Ctrl+Shift+B
// (reference panel) and Ctrl+Alt+T (add a tag). The kits bind Ctrl+Shift+B to blockquote and
// Ctrl+Shift+S to strike-through, which would change the text while the shell acts on the key.

const hasCtrl = (event: KeyboardEvent): boolean => event.ctrlKey || event.metaKey;
// The letter compared without case, as the shell compares it.
const letter = (event: KeyboardEvent): string => (event.key.length === 1 ? event.key.toLowerCase() : "");

/** True for Ctrl+Alt+T (Command on a Mac), other modifiers allowed: insert a writing tag. */
export function isInsertTagShortcut(event: KeyboardEvent): boolean {
  return hasCtrl(event) && event.altKey && letter(event) === "t";
}

/** True for a key the shell handles, which the editors must leave alone. */
export function isShellShortcut(event: KeyboardEvent): boolean {
  if (!hasCtrl(event)) return false;
  const key = letter(event);
  if (key === "s") return true;
  if (event.shiftKey && key === "b") return true;
  return isInsertTagShortcut(event);
}
