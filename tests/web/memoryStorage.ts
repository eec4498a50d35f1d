// A Storage kept in memory, for modules that take their storage as an argument.
export class MemoryStorage implements Storage {
  private items = new Map<string, string>();

  get length(): number {
    return this.items.size;
  }

  clear(): void {
    this.items.clear();
  }

  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }

  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }

  removeItem(key: string): void {
    this.items.delete(key);
  }

  setItem(key: string, value: string): void {
    this.items.set(key, String(value));
  }
}

/** What WebKit's local storage holds, in bytes. */
export const WEBKIT_QUOTA = 5_242_880;

/**
 * The bytes a key or value takes in WebKit's local storage: one a character, two a
 * character when any character is above U+00FF (measured in the real program).
 */
export function webkitBytes(text: string): number {
  return /[^\x00-\xff]/.test(text) ? 2 * text.length : text.length;
}

/**
 * A storage that refuses a write once keys and values together would pass `quota`
 * bytes, counted as WebKit counts them; a value put in place of another needs room only
 * for the difference.
 */
export class QuotaStorage extends MemoryStorage {
  constructor(private readonly quota: number = WEBKIT_QUOTA) {
    super();
  }

  /** The bytes held now. */
  used(): number {
    let used = 0;
    for (let i = 0; i < this.length; i += 1) {
      const name = this.key(i)!;
      used += webkitBytes(name) + webkitBytes(this.getItem(name)!);
    }
    return used;
  }

  override setItem(key: string, value: string): void {
    const text = String(value);
    const previous = this.getItem(key);
    const before = previous === null ? 0 : webkitBytes(key) + webkitBytes(previous);
    if (this.used() - before + webkitBytes(key) + webkitBytes(text) > this.quota) {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    }
    super.setItem(key, text);
  }
}
