// The station service client: the page's only user of fetch. No retries and no time-outs here;
// the callers decide when to ask again.
import { apiBase } from "../config";
import type { LogoUploadTicket, SignInResult, StationChanges, StationConfig } from "./types";

/** A request that reached the service and was answered outside 200-299. */
export class ApiError extends Error {
  readonly status: number;

  constructor(status: number, message: string) {
    super(message);
    this.name = "ApiError";
    this.status = status;
  }
}

type Json = Record<string, unknown>;

/** The failure text of an answer outside 200-299: the body's `error` when it is a non-empty text. */
export function errorMessage(status: number, body: Json): string {
  const error = body.error;
  return typeof error === "string" && error !== "" ? error : `Request failed (${status})`;
}

async function readBody(response: Response): Promise<Json> {
  try {
    const body: unknown = await response.json();
    return body !== null && typeof body === "object" ? (body as Json) : {};
  } catch {
    // An empty body, an HTML page or a cut-off text all read as "no JSON".
    return {};
  }
}

async function request<T>(method: string, path: string, token: string | undefined, body?: unknown): Promise<T> {
  const headers: Record<string, string> = {};
  if (body !== undefined) headers["Content-Type"] = "application/json";
  if (token !== undefined) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(apiBase + path, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const parsed = await readBody(response);
  if (!response.ok) throw new ApiError(response.status, errorMessage(response.status, parsed));
  return parsed as T;
}

export function postJson<T = Json>(path: string, body: unknown, token?: string): Promise<T> {
  return request<T>("POST", path, token, body);
}

export function patchJson<T = Json>(path: string, body: unknown, token: string): Promise<T> {
  return request<T>("PATCH", path, token, body);
}

export function getJson<T = Json>(path: string, token: string): Promise<T> {
  return request<T>("GET", path, token);
}

export async function requestOtp(email: string): Promise<void> {
  await postJson("/auth/request-otp", { email });
}

export function verifyOtp(email: string, code: string): Promise<SignInResult> {
  return postJson<SignInResult>("/auth/verify-otp", { email, code });
}

export async function postSignOut(token: string): Promise<void> {
  await postJson("/auth/sign-out", {}, token);
}

export function getStation(token: string): Promise<StationConfig> {
  return getJson<StationConfig>("/station", token);
}

export async function patchStation(token: string, changes: StationChanges): Promise<void> {
  await patchJson("/station", changes, token);
}

export function requestLogoUpload(token: string, contentType: string, size: number): Promise<LogoUploadTicket> {
  return postJson<LogoUploadTicket>("/station/logo", { contentType, size }, token);
}

/**
 * Sends an image to a logo upload ticket's address with exactly the ticket's headers and no token;
 * answers whether the reply was a success, so the caller words the failure.
 */
export async function putLogoUpload(ticket: LogoUploadTicket, image: Blob): Promise<boolean> {
  const response = await fetch(ticket.uploadUrl, { method: "PUT", headers: ticket.headers, body: image });
  return response.ok;
}

/** The public listener count: no headers, no cache, and a plain error outside 200-299. */
export async function getLiveListeners(slug: string): Promise<{ listeners: number }> {
  const response = await fetch(`${apiBase}/public/live/${encodeURIComponent(slug)}`, { cache: "no-store" });
  if (!response.ok) throw new Error(`Request failed (${response.status})`);
  return (await response.json()) as { listeners: number };
}
