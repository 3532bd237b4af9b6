import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiBase } from "../config";
import {
  ApiError,
  getJson,
  getLiveListeners,
  getStation,
  patchStation,
  postSignOut,
  requestLogoUpload,
  requestOtp,
  verifyOtp,
} from "./client";

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | undefined;
  cache: RequestCache | undefined;
}

let sent: Sent[];
let answer: () => Response;

beforeEach(() => {
  sent = [];
  answer = () => new Response("{}", { status: 200 });
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      sent.push({
        url,
        method: init.method ?? "GET",
        headers: { ...(init.headers as Record<string, string> | undefined) },
        body: init.body as string | undefined,
        cache: init.cache,
      });
      return answer();
    }),
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("error extraction", () => {
  it.each([
    { name: "401 with an error text", status: 401, body: '{"error":"Session expired"}', message: "Session expired" },
    { name: "500 with an HTML page", status: 500, body: "<html><body>Oops</body></html>", message: "Request failed (500)" },
    { name: "400 with an empty error text", status: 400, body: '{"error":""}', message: "Request failed (400)" },
    { name: "403 with a non-text error", status: 403, body: '{"error":{"code":1}}', message: "Request failed (403)" },
    { name: "502 with no body", status: 502, body: "", message: "Request failed (502)" },
  ])("$name", async ({ status, body, message }) => {
    answer = () => new Response(body, { status });
    const failure = await getStation("tok").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ name: "ApiError", status, message });
  });

  it("answers {} for a successful answer without a JSON body", async () => {
    answer = () => new Response("", { status: 200 });
    await expect(getJson("/station", "tok")).resolves.toEqual({});
    answer = () => new Response(null, { status: 204 });
    await expect(patchStation("tok", { location: "Leeds" })).resolves.toBeUndefined();
  });

  it("passes network failures through as plain errors", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Load failed"))));
    const failure = await getStation("tok").catch((error: unknown) => error);
    expect(failure).not.toBeInstanceOf(ApiError);
    expect(failure).toEqual(new TypeError("Load failed"));
  });
});

describe("requests", () => {
  it("signs in without a token and with JSON bodies", async () => {
    answer = () => new Response(JSON.stringify({ token: "t", expires_at: "x", station: { name: "N" } }));
    await requestOtp("op@station.example");
    const result = await verifyOtp("op@station.example", "012345");

    expect(result.token).toBe("t");
    expect(sent.map(({ url, method, headers, body }) => ({ url, method, headers, body }))).toEqual([
      {
        url: `${apiBase}/auth/request-otp`,
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: '{"email":"op@station.example"}',
      },
      {
        url: `${apiBase}/auth/verify-otp`,
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: '{"email":"op@station.example","code":"012345"}',
      },
    ]);
  });

  it.each([
    {
      name: "getStation sends no Content-Type and no body",
      call: () => getStation("tok"),
      expected: { url: "/station", method: "GET", headers: { Authorization: "Bearer tok" }, body: undefined },
    },
    {
      name: "postSignOut sends an empty object",
      call: () => postSignOut("tok"),
      expected: {
        url: "/auth/sign-out",
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: "Bearer tok" },
        body: "{}",
      },
    },
    {
      name: "patchStation sends the changes",
      call: () => patchStation("tok", { timezone: "Europe/London" }),
      expected: {
        url: "/station",
        method: "PATCH",
        headers: { "Content-Type": "application/json", Authorization: "Bearer tok" },
        body: '{"timezone":"Europe/London"}',
      },
    },
    {
      name: "requestLogoUpload sends the type and size",
      call: () => requestLogoUpload("tok", "image/png", 2048),
      expected: {
        url: "/station/logo",
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: "Bearer tok" },
        body: '{"contentType":"image/png","size":2048}',
      },
    },
  ])("$name", async ({ call, expected }) => {
    await call();
    const [{ url, method, headers, body }] = sent;
    expect({ url, method, headers, body }).toEqual({ ...expected, url: apiBase + expected.url });
  });
});

describe("getLiveListeners", () => {
  it("sends the slug as one encoded segment, with no headers and no cache", async () => {
    answer = () => new Response('{"listeners":7}');
    await expect(getLiveListeners("night shift/b")).resolves.toEqual({ listeners: 7 });
    expect(sent).toEqual([
      { url: `${apiBase}/public/live/night%20shift%2Fb`, method: "GET", headers: {}, body: undefined, cache: "no-store" },
    ]);
  });

  it("fails with a plain error outside 200-299, even with an error text", async () => {
    answer = () => new Response('{"error":"No such station"}', { status: 404 });
    const failure = await getLiveListeners("x").catch((error: unknown) => error);
    expect(failure).not.toBeInstanceOf(ApiError);
    expect(failure).toEqual(new Error("Request failed (404)"));
  });

  it("fails on a body that is not JSON", async () => {
    answer = () => new Response("<html></html>");
    await expect(getLiveListeners("x")).rejects.toThrow();
  });
});
