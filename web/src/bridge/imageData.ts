// Images given inline as `data:` URLs: their bytes, and their real type read
// from the bytes (not from the declared type), for the saved file's extension.

export interface ImageType {
  mime: string;
  extension: string;
  label: string;
}

const PNG: ImageType = { mime: 'image/png', extension: 'png', label: 'PNG' };
const JPEG: ImageType = { mime: 'image/jpeg', extension: 'jpg', label: 'JPEG' };
const WEBP: ImageType = { mime: 'image/webp', extension: 'webp', label: 'WebP' };
const GIF: ImageType = { mime: 'image/gif', extension: 'gif', label: 'GIF' };
const SVG: ImageType = { mime: 'image/svg+xml', extension: 'svg', label: 'SVG' };

function startsWith(bytes: Uint8Array, prefix: number[], offset = 0): boolean {
  if (bytes.length < offset + prefix.length) return false;
  return prefix.every((byte, index) => bytes[offset + index] === byte);
}

const ascii = (text: string) => [...text].map((char) => char.charCodeAt(0));

/** The image type of these bytes, or null when they are none of PNG, JPEG, WebP, GIF or SVG. */
export function sniffImageType(bytes: Uint8Array): ImageType | null {
  if (startsWith(bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return PNG;
  if (startsWith(bytes, [0xff, 0xd8, 0xff])) return JPEG;
  if (startsWith(bytes, ascii('RIFF')) && startsWith(bytes, ascii('WEBP'), 8)) return WEBP;
  if (startsWith(bytes, ascii('GIF87a')) || startsWith(bytes, ascii('GIF89a'))) return GIF;
  // SVG: markup whose head holds an <svg element
  const head = new TextDecoder('utf-8', { fatal: false }).decode(bytes.subarray(0, 4096)).replace(/^\uFEFF/, '');
  if (/^\s*</.test(head) && /<svg[\s/>]/.test(head)) return SVG;
  return null;
}

/** The bytes of a `data:` URL (base64 or percent-encoded), or null when the text is not one. */
export function decodeDataUrl(url: string): Uint8Array | null {
  const match = /^data:([^,]*),(.*)$/is.exec(url.trim());
  if (!match) return null;
  const base64 = /;base64$/i.test(match[1]);
  try {
    if (base64) {
      const text = atob(match[2].replace(/\s+/g, ''));
      return Uint8Array.from(text, (char) => char.charCodeAt(0));
    }
    return percentDecode(match[2]);
  } catch {
    return null;
  }
}

/** Percent-decodes to bytes: "%XY" is one byte, any other character its UTF-8 bytes. */
function percentDecode(text: string): Uint8Array {
  const out: number[] = [];
  const encoder = new TextEncoder();
  for (let index = 0; index < text.length; ) {
    if (text[index] === '%' && /^[0-9a-f]{2}$/i.test(text.slice(index + 1, index + 3))) {
      out.push(parseInt(text.slice(index + 1, index + 3), 16));
      index += 3;
      continue;
    }
    const char = String.fromCodePoint(text.codePointAt(index)!);
    out.push(...encoder.encode(char));
    index += char.length;
  }
  return Uint8Array.from(out);
}

/** Base64 of bytes, in chunks so that large images do not overflow the argument list. */
export function toBase64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let start = 0; start < bytes.length; start += chunk) {
    binary += String.fromCharCode(...bytes.subarray(start, start + chunk));
  }
  return btoa(binary);
}

/** The name with the type's extension: a missing or other image extension is replaced. */
export function withImageExtension(name: string, type: ImageType): string {
  const base = name.replace(/\.(png|jpe?g|webp|gif|svg)$/i, '');
  return `${base}.${type.extension}`;
}
