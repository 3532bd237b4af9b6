import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SignInResult } from "../api/types";
import { SignInScreen } from "./SignInScreen";

vi.mock("../native/invoke", () => ({ invoke: vi.fn(async () => null), listen: vi.fn() }));

const SIGNED_IN: SignInResult = {
  token: "tok-1",
  expires_at: "2027-01-01T00:00:00Z",
  station: { name: "Night Shift", slug: "night-shift", stream_url: "http://127.0.0.1:8000/live" },
};

type Route = (body: Record<string, unknown>) => Response;
let routes: Record<string, Route>;
let requests: { path: string; body: Record<string, unknown> }[];

const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status });

beforeEach(() => {
  vi.useFakeTimers();
  requests = [];
  routes = {
    "/auth/request-otp": () => json({}),
    "/auth/verify-otp": () => json(SIGNED_IN),
  };
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      const path = new URL(url).pathname;
      const body = JSON.parse(String(init.body)) as Record<string, unknown>;
      requests.push({ path, body });
      return routes[path](body);
    }),
  );
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

const boxes = () => screen.getAllByRole("textbox", { name: /^Digit / }) as HTMLInputElement[];
const values = () => boxes().map((box) => box.value);
const countdown = () => document.querySelector(".bv-login-countdown")?.textContent;
const errorText = () => document.querySelector(".bv-login-error")?.textContent ?? null;

function typeInto(box: HTMLInputElement, text: string) {
  fireEvent.change(box, { target: { value: text } });
}

function paste(target: HTMLElement, text: string) {
  const event = fireEvent.paste(target, { clipboardData: { getData: () => text } });
  return event;
}

async function reachCodeStep(address = "op@station.example") {
  const onLogin = vi.fn();
  render(<SignInScreen onLogin={onLogin} />);
  fireEvent.change(screen.getByLabelText("Station Email"), { target: { value: address } });
  fireEvent.click(screen.getByRole("button", { name: "Request Code" }));
  await flush();
  return onLogin;
}

describe("SignInScreen, e-mail step", () => {
  it("starts on the address with the focus in it, and the request key off while it is blank", () => {
    render(<SignInScreen onLogin={vi.fn()} />);
    const field = screen.getByLabelText("Station Email");
    expect(screen.getByRole("heading").textContent).toBe("Sign in to your station");
    expect(document.activeElement).toBe(field);
    const key = screen.getByRole("button", { name: "Request Code" });
    expect(key).toHaveProperty("disabled", true);
    fireEvent.change(field, { target: { value: "   " } });
    expect(key).toHaveProperty("disabled", true);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(requests).toEqual([]);
  });

  it("sends the address trimmed and lower-cased, shows it as typed, and shows Sending… meanwhile", async () => {
    let answer: (response: Response) => void = () => undefined;
    routes["/auth/request-otp"] = () => json({});
    vi.stubGlobal(
      "fetch",
      vi.fn((url: string, init: RequestInit) => {
        requests.push({ path: new URL(url).pathname, body: JSON.parse(String(init.body)) });
        return new Promise<Response>((resolve) => (answer = resolve));
      }),
    );
    render(<SignInScreen onLogin={vi.fn()} />);
    const field = screen.getByLabelText("Station Email");
    fireEvent.change(field, { target: { value: "  Op@Station.EXAMPLE " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(requests).toEqual([{ path: "/auth/request-otp", body: { email: "op@station.example" } }]);
    expect(screen.getByRole("button", { name: "Sending…" })).toHaveProperty("disabled", true);
    expect(field).toHaveProperty("disabled", true);

    answer(json({}));
    await flush();
    expect(screen.getByRole("heading").textContent).toBe("Enter the code");
    expect(screen.getByText("Op@Station.EXAMPLE", { selector: "b" })).toBeTruthy();
    expect(values()).toEqual(["", "", "", "", "", ""]);
  });

  it.each([
    { name: "the service's message", fail: () => json({ error: "Unknown station email" }, 404), shown: "Unknown station email" },
    { name: "the status when the service gives none", fail: () => new Response("", { status: 503 }), shown: "Request failed (503)" },
  ])("shows $name and keeps the address", async ({ fail, shown }) => {
    routes["/auth/request-otp"] = fail;
    render(<SignInScreen onLogin={vi.fn()} />);
    const field = screen.getByLabelText("Station Email");
    fireEvent.change(field, { target: { value: "op@station.example" } });
    fireEvent.click(screen.getByRole("button", { name: "Request Code" }));
    await flush();
    expect(errorText()).toBe(shown);
    expect(field).toHaveProperty("value", "op@station.example");
    expect(field).toHaveProperty("disabled", false);
  });

  it("shows the web view's own message for a network failure", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Could not connect to server"))));
    render(<SignInScreen onLogin={vi.fn()} />);
    fireEvent.change(screen.getByLabelText("Station Email"), { target: { value: "op@station.example" } });
    fireEvent.click(screen.getByRole("button", { name: "Request Code" }));
    await flush();
    expect(errorText()).toBe("Could not connect to server");
  });
});

describe("SignInScreen, code step", () => {
  it("focuses the first box 50 ms after the send, counts down, and still sends an expired code", async () => {
    const onLogin = await reachCodeStep();
    expect(countdown()).toBe("expires in 10:00");
    expect(document.activeElement).not.toBe(boxes()[0]);
    await wait(50);
    expect(document.activeElement).toBe(boxes()[0]);

    await wait(1000);
    expect(countdown()).toBe("expires in 9:59");
    await wait(599_000);
    expect(countdown()).toBe("code expired");
    await wait(5000);
    expect(countdown()).toBe("code expired");

    "402913".split("").forEach((digit, i) => typeInto(boxes()[i], digit));
    await flush();
    expect(requests.at(-1)).toEqual({ path: "/auth/verify-otp", body: { email: "op@station.example", code: "402913" } });
    expect(onLogin).toHaveBeenCalledWith(SIGNED_IN);
  });

  // A busy machine may render the boxes (shown, or enabled again after a check) later than the
  // 50 ms: inside act() the render waits until the scope ends, after the timer has run.
  it.each([
    ["after the send", false],
    ["after a refused code", true],
  ])("the first box takes the focus %s even when the boxes render after the 50 ms", async (_, refused) => {
    render(<SignInScreen onLogin={vi.fn()} />);
    fireEvent.change(screen.getByLabelText("Station Email"), { target: { value: "op@station.example" } });
    if (refused) {
      routes["/auth/verify-otp"] = () => json({ error: "That code is not right" }, 401);
      fireEvent.click(screen.getByRole("button", { name: "Request Code" }));
      await wait(50);
      boxes()[3].focus();
      paste(boxes()[0], "111111");
    } else {
      fireEvent.click(screen.getByRole("button", { name: "Request Code" }));
    }
    await wait(50);
    expect(boxes()[0].disabled).toBe(false);
    expect(document.activeElement).toBe(boxes()[0]);
  });

  it("keeps only the last digit typed, leaves letters out, and moves on after a digit", async () => {
    await reachCodeStep();
    typeInto(boxes()[0], "x");
    expect(values()[0]).toBe("");
    expect(document.activeElement).not.toBe(boxes()[1]);
    typeInto(boxes()[0], "58");
    expect(values()[0]).toBe("8");
    expect(document.activeElement).toBe(boxes()[1]);
    typeInto(boxes()[1], "3a");
    expect(values().slice(0, 2)).toEqual(["8", "3"]);
    expect(document.activeElement).toBe(boxes()[2]);
    expect(requests.filter((r) => r.path === "/auth/verify-otp")).toEqual([]);
  });

  it("moves back on Backspace in an empty box without changing the one before", async () => {
    await reachCodeStep();
    typeInto(boxes()[0], "1");
    typeInto(boxes()[1], "2");
    fireEvent.keyDown(boxes()[2], { key: "Backspace" });
    expect(document.activeElement).toBe(boxes()[1]);
    expect(values()).toEqual(["1", "2", "", "", "", ""]);
    fireEvent.keyDown(boxes()[0], { key: "Backspace" });
    expect(values()).toEqual(["1", "2", "", "", "", ""]);
  });

  it("sends a pasted six-digit code at once, whatever box has the focus", async () => {
    const onLogin = await reachCodeStep();
    const event = paste(boxes()[3], "Your code: 12 34 56.");
    expect(event).toBe(false); // the browser's own paste is suppressed
    expect(values()).toEqual(["1", "2", "3", "4", "5", "6"]);
    await flush();
    expect(requests.at(-1)?.body).toEqual({ email: "op@station.example", code: "123456" });
    expect(onLogin).toHaveBeenCalledTimes(1);
  });

  it("fills a short paste from the first box, keeps the rest, and focuses the next box", async () => {
    await reachCodeStep();
    typeInto(boxes()[4], "9");
    paste(boxes()[4], "1a2");
    expect(values()).toEqual(["1", "2", "", "", "9", ""]);
    expect(document.activeElement).toBe(boxes()[2]);
    paste(boxes()[2], "none here");
    expect(values()).toEqual(["1", "2", "", "", "9", ""]);
    expect(requests.filter((r) => r.path === "/auth/verify-otp")).toEqual([]);
  });

  it("shows a refused code, empties the boxes and refocuses; typing clears the error, a paste keeps it", async () => {
    routes["/auth/verify-otp"] = () => json({ error: "That code is not right" }, 401);
    const onLogin = await reachCodeStep();
    await wait(50);
    paste(boxes()[0], "111111");
    await flush();
    expect(onLogin).not.toHaveBeenCalled();
    expect(errorText()).toBe("That code is not right");
    expect(document.querySelector(".bv-otp")?.className).toBe("bv-otp bv-otp--error");
    expect(values()).toEqual(["", "", "", "", "", ""]);
    boxes()[3].focus();
    await wait(50);
    expect(document.activeElement).toBe(boxes()[0]);

    paste(boxes()[0], "12");
    expect(errorText()).toBe("That code is not right");
    typeInto(boxes()[2], "3");
    expect(errorText()).toBe("");
    expect(document.querySelector(".bv-otp")?.className).toBe("bv-otp");
  });

  it("resends a new code with the countdown back at 10:00, and goes back to the address kept as typed", async () => {
    await reachCodeStep("Op@Station.example");
    await wait(120_000);
    expect(countdown()).toBe("expires in 8:00");
    typeInto(boxes()[0], "4");
    fireEvent.click(screen.getByRole("button", { name: "Resend code" }));
    await flush();
    expect(requests.filter((r) => r.path === "/auth/request-otp")).toHaveLength(2);
    expect(countdown()).toBe("expires in 10:00");
    expect(values()).toEqual(["", "", "", "", "", ""]);

    fireEvent.click(screen.getByRole("button", { name: "← Different email" }));
    expect(screen.getByLabelText("Station Email")).toHaveProperty("value", "Op@Station.example");
    expect(errorText()).toBeNull();
  });
});
