import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../native/invoke";
import { useWindowAutoHeight } from "./useWindowAutoHeight";

vi.mock("../native/invoke", () => ({ invoke: vi.fn(), listen: vi.fn() }));

const invokeMock = vi.mocked(invoke);

// jsdom neither lays out nor observes sizes: the test sets the height and fires the observer.
let height = 0;
let observers: { callback: () => void; observed: Element[]; disconnected: boolean }[];

class FakeResizeObserver {
  private entry;
  constructor(callback: () => void) {
    this.entry = { callback, observed: [] as Element[], disconnected: false };
    observers.push(this.entry);
  }
  observe(element: Element) {
    this.entry.observed.push(element);
  }
  unobserve() {}
  disconnect() {
    this.entry.disconnected = true;
  }
}

function Probe() {
  useWindowAutoHeight();
  return null;
}

function resizeTo(next: number) {
  height = next;
  act(() => observers.forEach((o) => !o.disconnected && o.callback()));
}

const sizeRequests = () => invokeMock.mock.calls.filter(([cmd]) => cmd === "plugin:window|set_size").map(([, args]) => args);

let rootElement: HTMLElement;

beforeEach(() => {
  observers = [];
  height = 0;
  invokeMock.mockReset();
  invokeMock.mockResolvedValue(null);
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  rootElement = document.createElement("div");
  rootElement.id = "root";
  document.body.append(rootElement);
  vi.spyOn(rootElement, "getBoundingClientRect").mockImplementation(() => ({ height }) as DOMRect);
});

afterEach(() => {
  cleanup();
  rootElement.remove();
  vi.unstubAllGlobals();
});

describe("useWindowAutoHeight", () => {
  it("measures at once, rounds up, and asks only for new heights", () => {
    height = 300;
    const { unmount } = render(<Probe />, { container: document.body.appendChild(document.createElement("div")) });
    expect(observers[0].observed).toEqual([rootElement]);

    resizeTo(300.4);
    resizeTo(300.9);
    resizeTo(301);
    resizeTo(412);
    expect(sizeRequests()).toEqual([
      { width: 420, height: 300 },
      { width: 420, height: 301 },
      { width: 420, height: 412 },
    ]);

    unmount();
    expect(observers.every((o) => o.disconnected)).toBe(true);
  });

  it("asks nothing for an empty root, and ignores a refused request", async () => {
    invokeMock.mockRejectedValue(new Error("Window size must be positive"));
    render(<Probe />, { container: document.body.appendChild(document.createElement("div")) });
    expect(sizeRequests()).toEqual([]);
    resizeTo(0.2);
    await act(async () => undefined);
    expect(sizeRequests()).toEqual([{ width: 420, height: 1 }]);
  });

  it("does nothing without a root element", () => {
    rootElement.remove();
    render(<Probe />);
    expect(observers).toEqual([]);
    expect(sizeRequests()).toEqual([]);
  });
});
