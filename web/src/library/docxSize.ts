// How large a Word file becomes once inflated, read from the zip archive's central
// directory, so that an archive that inflates to gigabytes is refused before it is opened.

/** Uncompressed bytes a Word file may hold in all its entries together. */
export const WORD_INFLATED_LIMIT = 128 * 1024 * 1024;

const END_SIGNATURE = 0x06054b50;
const ENTRY_SIGNATURE = 0x02014b50;

/**
 * The sum of the uncompressed sizes that the central directory declares, or null when the
 * archive has no readable directory or uses 64-bit sizes (which no ordinary Word file needs).
 */
export function declaredInflatedSize(bytes: Uint8Array): number | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  // The end record is 22 bytes plus a comment of at most 65535 bytes.
  const lowest = Math.max(0, bytes.length - 22 - 0xffff);
  let end = -1;
  for (let at = bytes.length - 22; at >= lowest; at--) {
    if (view.getUint32(at, true) === END_SIGNATURE) {
      end = at;
      break;
    }
  }
  if (end < 0) return null;
  const count = view.getUint16(end + 10, true);
  const size = view.getUint32(end + 12, true);
  const offset = view.getUint32(end + 16, true);
  if (count === 0xffff || size === 0xffffffff || offset === 0xffffffff) return null;
  if (offset + size > end) return null;
  let total = 0;
  let at = offset;
  for (let i = 0; i < count; i++) {
    if (at + 46 > end || view.getUint32(at, true) !== ENTRY_SIGNATURE) return null;
    const inflated = view.getUint32(at + 24, true);
    if (inflated === 0xffffffff) return null;
    total += inflated;
    at += 46 + view.getUint16(at + 28, true) + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
  }
  return total;
}

/** Throws when a Word file's archive is unreadable or inflates beyond the limit. */
export function checkWordSize(bytes: Uint8Array, limit = WORD_INFLATED_LIMIT): void {
  const total = declaredInflatedSize(bytes);
  if (total === null) throw new Error("This Word file's archive could not be read.");
  if (total > limit) {
    throw new Error(`This Word file expands to more than ${Math.round(limit / (1024 * 1024))} MB and cannot be previewed.`);
  }
}
