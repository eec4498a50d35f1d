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

/** A storage that refuses a write once keys and values together would pass `quota` characters, as browsers do. */
export class QuotaStorage extends MemoryStorage {
  constructor(private readonly quota: number) {
    super();
  }

  override setItem(key: string, value: string): void {
    const previous = this.getItem(key);
    let used = 0;
    for (let i = 0; i < this.length; i += 1) {
      const name = this.key(i)!;
      used += name.length + this.getItem(name)!.length;
    }
    const after = used - (previous === null ? 0 : key.length + previous.length) + key.length + String(value).length;
    if (after > this.quota) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    super.setItem(key, value);
  }
}
