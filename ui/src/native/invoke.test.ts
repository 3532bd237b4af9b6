import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, listen } from "./invoke";

function installBridge(answer: (cmd: string, args: unknown) => Promise<unknown>) {
  const callbacks = new Map<number, (value: unknown) => void>();
  let next = 1;
  const ipc = {
    invoke: vi.fn(answer),
    addCallback: vi.fn((fn: (value: unknown) => void) => {
      callbacks.set(next, fn);
      return next++;
    }),
    removeCallback: vi.fn((id: number) => void callbacks.delete(id)),
  };
  window.__BRIVEX_IPC__ = ipc;
  return { ipc, callbacks };
}

afterEach(() => {
  delete window.__BRIVEX_IPC__;
});

describe("invoke", () => {
  it("sends an empty object when no arguments are given and resolves with the answer", async () => {
    const { ipc } = installBridge(async () => ({ capturing: true }));
    await expect(invoke("get_capture_health")).resolves.toEqual({ capturing: true });
    expect(ipc.invoke).toHaveBeenCalledWith("get_capture_health", {});
  });

  it("rejects with an Error whose message is the native error text", async () => {
    installBridge(() => Promise.reject("No stream running"));
    await expect(invoke("stop_stream_cmd")).rejects.toThrow(new Error("No stream running"));
  });

  it("rejects when the page runs without the bridge", async () => {
    await expect(invoke("load_auth_cmd")).rejects.toThrow("The native bridge is not available");
  });
});

describe("listen", () => {
  it("delivers events to the handler until unlistened", async () => {
    const { ipc, callbacks } = installBridge(async (cmd) => (cmd === "plugin:event|listen" ? 42 : null));
    const seen: unknown[] = [];
    const unlisten = await listen("menu:settings", (event) => seen.push(event.payload));
    const [callbackId] = [...callbacks.keys()];
    expect(ipc.invoke).toHaveBeenCalledWith("plugin:event|listen", { event: "menu:settings", handler: callbackId });

    callbacks.get(callbackId)?.({ event: "menu:settings", id: 42, payload: "x" });
    expect(seen).toEqual(["x"]);

    unlisten();
    expect(callbacks.size).toBe(0);
    expect(ipc.invoke).toHaveBeenLastCalledWith("plugin:event|unlisten", { event: "menu:settings", listener: 42 });
  });

  it("drops its callback when the subscription is refused", async () => {
    const { callbacks } = installBridge(() => Promise.reject("not allowed"));
    await expect(listen("menu:settings", () => undefined)).rejects.toThrow("not allowed");
    expect(callbacks.size).toBe(0);
  });
});
