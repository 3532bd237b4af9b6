// The page's only way to native code: the shell's bridge object, injected before any script runs.
// Everything else imports from here, so a unit test mocks this one module.

interface BrivexIpc {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  addCallback(fn: (value: unknown) => void, once?: boolean): number;
  removeCallback(id: number): void;
}

declare global {
  interface Window {
    __BRIVEX_IPC__?: BrivexIpc;
  }
}

function bridge(): BrivexIpc {
  const ipc = window.__BRIVEX_IPC__;
  if (!ipc) throw new Error("The native bridge is not available");
  return ipc;
}

/** Calls a native command or a `plugin:` facility; rejects with the native error text. */
export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return (await bridge().invoke(cmd, args ?? {})) as T;
  } catch (error) {
    // The bridge rejects with a bare string: make it an Error whose message is that text.
    throw error instanceof Error ? error : new Error(String(error));
  }
}

export interface WindowEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type Unlisten = () => void;

/** Subscribes to a window event; the returned function ends the subscription. */
export async function listen<T = unknown>(
  event: string,
  handler: (event: WindowEvent<T>) => void,
): Promise<Unlisten> {
  const ipc = bridge();
  const callback = ipc.addCallback((value) => handler(value as WindowEvent<T>));
  let listener: number;
  try {
    listener = await invoke<number>("plugin:event|listen", { event, handler: callback });
  } catch (error) {
    ipc.removeCallback(callback);
    throw error;
  }
  return () => {
    ipc.removeCallback(callback);
    invoke("plugin:event|unlisten", { event, listener }).catch(() => undefined);
  };
}
