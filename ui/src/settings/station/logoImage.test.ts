import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  encodeWithinTarget,
  LOGO_TARGET_BYTES,
  LogoImageError,
  logoFileProblem,
  logoOutputSize,
  MAX_LOGO_INPUT_BYTES,
  prepareLogoImage,
  webpQualities,
} from "./logoImage";

const blobOf = (size: number, type: string) => new Blob([new Uint8Array(size)], { type });

describe("logo size arithmetic", () => {
  it.each([
    { natural: [4000, 1000], svg: false, out: [512, 128] },
    { natural: [300, 600], svg: false, out: [256, 512] },
    { natural: [200, 100], svg: false, out: [200, 100] },
    { natural: [512, 512], svg: false, out: [512, 512] },
    { natural: [100, 100], svg: false, out: [100, 100] },
    { natural: [5000, 1], svg: false, out: [512, 1] },
    { natural: [1, 5000], svg: false, out: [1, 512] },
    { natural: [0, 0], svg: false, out: [512, 512] },
    { natural: [0, 0], svg: true, out: [512, 512] },
    { natural: [100, 50], svg: true, out: [512, 256] },
    { natural: [100, 0], svg: true, out: [512, 512] },
  ])("$natural (svg: $svg) is drawn at $out", ({ natural, svg, out }) => {
    const { width, height } = logoOutputSize(natural[0], natural[1], svg);
    expect([width, height]).toEqual(out);
  });
});

describe("file checks", () => {
  it.each([
    [{ type: "image/png", size: 1 }, null],
    [{ type: "image/jpeg", size: MAX_LOGO_INPUT_BYTES }, null],
    [{ type: "image/webp", size: 15728640 }, null],
    [{ type: "image/svg+xml", size: 10 }, null],
    [{ type: "image/png", size: 15728641 }, "That image is too large (max 15 MB)."],
    [{ type: "image/gif", size: 10 }, "Please use a PNG, JPEG, WebP, or SVG image."],
    [{ type: "", size: 10 }, "Please use a PNG, JPEG, WebP, or SVG image."],
  ])("%j → %j", (file, problem) => {
    expect(logoFileProblem(file)).toBe(problem);
  });
});

describe("quality steps", () => {
  it("tries 0.92 down to 0.32 in steps of 0.12", () => {
    expect(webpQualities()).toEqual([0.92, 0.8, 0.68, 0.56, 0.44, 0.32]);
  });

  it("keeps the last result when every quality stays above the target", async () => {
    const tried: number[] = [];
    const result = await encodeWithinTarget(async (quality) => {
      tried.push(quality);
      return blobOf(Math.ceil(LOGO_TARGET_BYTES) + tried.length, "image/webp");
    });
    expect(tried).toEqual([0.92, 0.8, 0.68, 0.56, 0.44, 0.32]);
    expect(result?.size).toBe(Math.ceil(LOGO_TARGET_BYTES) + 6);
  });

  it("stops at the first result within the target", async () => {
    const tried: number[] = [];
    const result = await encodeWithinTarget(async (quality) => {
      tried.push(quality);
      return blobOf(tried.length === 3 ? Math.floor(LOGO_TARGET_BYTES) : 400_000, "image/webp");
    });
    expect(tried).toEqual([0.92, 0.8, 0.68]);
    expect(result?.size).toBe(Math.floor(LOGO_TARGET_BYTES));
  });

  it("encodes once when the web view answers with PNG, however large", async () => {
    const encode = vi.fn(async () => blobOf(900_000, "image/png"));
    const result = await encodeWithinTarget(encode);
    expect(encode).toHaveBeenCalledTimes(1);
    expect(result?.type).toBe("image/png");
  });

  it("stops when there is no result", async () => {
    const encode = vi.fn(async () => null);
    expect(await encodeWithinTarget(encode)).toBeNull();
    expect(encode).toHaveBeenCalledTimes(1);
  });
});

// jsdom neither decodes images nor draws: the image, the object addresses and the canvas are
// stand-ins that report what the page did with them.
describe("prepareLogoImage", () => {
  let natural = { width: 0, height: 0 };
  let loads = true;
  let context: { drawImage: ReturnType<typeof vi.fn> } | null;
  let encoder: (type: string, quality: number) => Blob | null;
  let canvases: { width: number; height: number; calls: [string, number][] }[];
  const created: string[] = [];
  const revoked: string[] = [];

  class StubImage {
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    get naturalWidth() {
      return natural.width;
    }
    get naturalHeight() {
      return natural.height;
    }
    set src(_url: string) {
      setTimeout(() => (loads ? this.onload?.() : this.onerror?.()), 0);
    }
  }

  beforeEach(() => {
    natural = { width: 4000, height: 1000 };
    loads = true;
    context = { drawImage: vi.fn() };
    encoder = (_type, quality) => blobOf(quality > 0.5 ? 400_000 : 200_000, "image/webp");
    canvases = [];
    created.length = 0;
    revoked.length = 0;
    vi.stubGlobal("Image", StubImage);
    URL.createObjectURL = vi.fn(() => {
      created.push(`blob:${created.length}`);
      return created.at(-1)!;
    });
    URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
      return context as unknown as CanvasRenderingContext2D;
    } as never);
    vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation(function (
      this: HTMLCanvasElement,
      callback: BlobCallback,
      type?: string,
      quality?: number,
    ) {
      let record = canvases.find((canvas) => canvas.width === this.width && canvas.height === this.height);
      if (!record) canvases.push((record = { width: this.width, height: this.height, calls: [] }));
      record.calls.push([type ?? "", quality ?? -1]);
      callback(encoder(type ?? "", quality ?? 1));
    });
  });

  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const file = (type: string, size = 1000) => new File([new Uint8Array(size)], "logo", { type });

  it("scales a wide PNG to 512 × 128 WebP, lowering the quality until it fits, and releases the address", async () => {
    const logo = await prepareLogoImage(file("image/png"));
    expect(logo.contentType).toBe("image/webp");
    expect(logo.blob.size).toBe(200_000);
    expect(canvases).toEqual([{ width: 512, height: 128, calls: [["image/webp", 0.92], ["image/webp", 0.8], ["image/webp", 0.68], ["image/webp", 0.56], ["image/webp", 0.44]] }]);
    expect(context?.drawImage).toHaveBeenCalledWith(expect.any(StubImage), 0, 0, 512, 128);
    expect(revoked).toEqual(created);
  });

  it("falls back to PNG where the canvas cannot encode WebP", async () => {
    // What a web view without a WebP encoder does: it answers in its default type.
    encoder = () => blobOf(700_000, "image/png");
    natural = { width: 300, height: 600 };
    const logo = await prepareLogoImage(file("image/jpeg"));
    expect(logo).toEqual({ blob: expect.any(Blob), contentType: "image/png" });
    expect(logo.blob.size).toBe(700_000);
    expect(canvases).toEqual([{ width: 256, height: 512, calls: [["image/webp", 0.92]] }]);
  });

  it("draws an SVG without a size at 512 × 512", async () => {
    natural = { width: 0, height: 0 };
    await prepareLogoImage(file("image/svg+xml"));
    expect(canvases.map(({ width, height }) => [width, height])).toEqual([[512, 512]]);
  });

  it.each([
    ["a refused type", () => prepareLogoImage(file("image/gif")), "Please use a PNG, JPEG, WebP, or SVG image."],
    ["an unreadable file", () => ((loads = false), prepareLogoImage(file("image/png"))), "Could not read that image file."],
    ["no drawing context", () => ((context = null), prepareLogoImage(file("image/png"))), "Your system couldn't process the image."],
    [
      "a drawing that fails",
      () => {
        context = { drawImage: vi.fn(() => { throw new DOMException("tainted", "SecurityError"); }) };
        return prepareLogoImage(file("image/svg+xml"));
      },
      "That SVG references external content and can't be processed. Flatten it or use a PNG.",
    ],
    ["no encoding", () => ((encoder = () => null), prepareLogoImage(file("image/png"))), "Could not encode the image."],
    ["an empty encoding", () => ((encoder = () => blobOf(0, "image/png")), prepareLogoImage(file("image/png"))), "That image couldn't be processed. Try a PNG export."],
  ])("fails on %s with its message", async (_case, run, message) => {
    const failure = await run().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(LogoImageError);
    expect((failure as Error).message).toBe(message);
    expect(revoked).toEqual(created);
  });
});
