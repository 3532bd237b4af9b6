// Turns the operator's image file into a small logo before it is uploaded: at most 512 px on its
// longer side, WebP where the web view can encode it (PNG otherwise), squeezed towards 0.3 MiB.

export class LogoImageError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "LogoImageError";
  }
}

export const ACCEPTED_LOGO_TYPES = ["image/png", "image/jpeg", "image/webp", "image/svg+xml"] as const;
export const MAX_LOGO_INPUT_BYTES = 15 * 1024 * 1024;
export const MAX_LOGO_SIDE = 512;
export const LOGO_TARGET_BYTES = 0.3 * 1024 * 1024;
const FIRST_QUALITY = 0.92;
const QUALITY_STEP = 0.12;
const QUALITY_FLOOR = 0.4;

export interface PreparedLogo {
  blob: Blob;
  contentType: "image/webp" | "image/png";
}

/** The refusal of a file before it is read, or null when its type and size are acceptable. */
export function logoFileProblem(file: { type: string; size: number }): string | null {
  if (!(ACCEPTED_LOGO_TYPES as readonly string[]).includes(file.type)) {
    return "Please use a PNG, JPEG, WebP, or SVG image.";
  }
  if (file.size > MAX_LOGO_INPUT_BYTES) return "That image is too large (max 15 MB).";
  return null;
}

/**
 * The canvas size for an image of the given natural size (0 when it reports none). Raster images
 * are never enlarged; an SVG is drawn with a long side of 512 whatever it declares.
 */
export function logoOutputSize(naturalWidth: number, naturalHeight: number, isSvg: boolean): { width: number; height: number } {
  const width = naturalWidth > 0 ? naturalWidth : 0;
  const height = naturalHeight > 0 ? naturalHeight : 0;
  const ratio = width === 0 || height === 0 ? 1 : width / height;
  const longest = Math.max(width, height);
  const longSide = isSvg || longest === 0 ? MAX_LOGO_SIDE : Math.min(MAX_LOGO_SIDE, longest);
  if (ratio >= 1) return { width: longSide, height: Math.max(1, Math.round(longSide / ratio)) };
  return { width: Math.max(1, Math.round(longSide * ratio)), height: longSide };
}

/** The WebP qualities tried in turn: 0.92 down by 0.12 while above 0.4, so 0.32 is the last. */
export function webpQualities(): number[] {
  const qualities: number[] = [];
  for (let quality = FIRST_QUALITY; ; quality = Math.round((quality - QUALITY_STEP) * 100) / 100) {
    qualities.push(quality);
    if (quality <= QUALITY_FLOOR) return qualities;
  }
}

/**
 * Encodes at falling WebP qualities until the result is small enough, is not WebP (the web view
 * has no WebP encoder and gave PNG), or the qualities run out; the last result is kept either way.
 */
export async function encodeWithinTarget(encode: (quality: number) => Promise<Blob | null>): Promise<Blob | null> {
  let result: Blob | null = null;
  for (const quality of webpQualities()) {
    result = await encode(quality);
    if (result === null || result.type !== "image/webp" || result.size <= LOGO_TARGET_BYTES) break;
  }
  return result;
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new LogoImageError("Could not read that image file."));
    image.src = url;
  });
}

function canvasBlob(canvas: HTMLCanvasElement, quality: number): Promise<Blob | null> {
  return new Promise((resolve) => {
    try {
      canvas.toBlob(resolve, "image/webp", quality);
    } catch {
      // A canvas that may not be read back (a tainted one) has no result.
      resolve(null);
    }
  });
}

/** The chosen file as a logo ready for upload; fails with a `LogoImageError` the operator reads. */
export async function prepareLogoImage(file: File): Promise<PreparedLogo> {
  const problem = logoFileProblem(file);
  if (problem !== null) throw new LogoImageError(problem);

  const url = URL.createObjectURL(file);
  try {
    const image = await loadImage(url);
    const { width, height } = logoOutputSize(image.naturalWidth, image.naturalHeight, file.type === "image/svg+xml");
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d");
    if (!context) throw new LogoImageError("Your system couldn't process the image.");
    try {
      context.drawImage(image, 0, 0, width, height);
    } catch {
      throw new LogoImageError("That SVG references external content and can't be processed. Flatten it or use a PNG.");
    }
    const blob = await encodeWithinTarget((quality) => canvasBlob(canvas, quality));
    if (blob === null) throw new LogoImageError("Could not encode the image.");
    if (blob.size === 0) throw new LogoImageError("That image couldn't be processed. Try a PNG export.");
    return { blob, contentType: blob.type === "image/webp" ? "image/webp" : "image/png" };
  } finally {
    URL.revokeObjectURL(url);
  }
}
