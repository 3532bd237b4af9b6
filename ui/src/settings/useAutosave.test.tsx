import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAutosave } from "./useAutosave";

interface Props {
  value: string;
  save: () => Promise<void>;
}

/** A save whose answers the test hands out one by one. */
function controlledSave() {
  const answers: { resolve: () => void; reject: (error: Error) => void }[] = [];
  const save = vi.fn(
    () =>
      new Promise<void>((resolve, reject) => {
        answers.push({ resolve, reject });
      }),
  );
  return { save, answers };
}

function mount(save: () => Promise<void>, value = "a") {
  return renderHook((props: Props) => useAutosave(props.value, props.save), {
    initialProps: { value, save },
  });
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("useAutosave", () => {
  it("saves nothing for the first value", async () => {
    const save = vi.fn(() => Promise.resolve());
    const { result } = mount(save);
    await advance(5000);
    expect(save).not.toHaveBeenCalled();
    expect(result.current).toBe("idle");
  });

  it("saves once, 800 ms after the last of three edits 500 ms apart", async () => {
    const save = vi.fn(() => Promise.resolve());
    const { rerender } = mount(save);
    rerender({ value: "b", save });
    await advance(500);
    rerender({ value: "c", save });
    await advance(500);
    rerender({ value: "d", save });
    await advance(799);
    expect(save).not.toHaveBeenCalled();
    await advance(1);
    expect(save).toHaveBeenCalledTimes(1);
    await advance(5000);
    expect(save).toHaveBeenCalledTimes(1);
  });

  it("saves nothing when an edit is undone before its timer fires", async () => {
    const save = vi.fn(() => Promise.resolve());
    const { rerender, result } = mount(save);
    rerender({ value: "b", save });
    await advance(400);
    rerender({ value: "a", save });
    await advance(5000);
    expect(save).not.toHaveBeenCalled();
    expect(result.current).toBe("idle");
  });

  it("calls the newest save handed in, so it sees the newest edits", async () => {
    const first = vi.fn(() => Promise.resolve());
    const second = vi.fn(() => Promise.resolve());
    const { rerender } = mount(first);
    rerender({ value: "b", save: first });
    await advance(300);
    rerender({ value: "b", save: second });
    await advance(500);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  it("goes saving, saved, and back to idle 1600 ms later", async () => {
    const { save, answers } = controlledSave();
    const { rerender, result } = mount(save);
    rerender({ value: "b", save });
    await advance(800);
    expect(result.current).toBe("saving");
    await act(async () => answers[0].resolve());
    expect(result.current).toBe("saved");
    await advance(1599);
    expect(result.current).toBe("saved");
    await advance(1);
    expect(result.current).toBe("idle");
  });

  it("does not let the idle timer of an earlier save hide a later save's state", async () => {
    const { save, answers } = controlledSave();
    const { rerender, result } = mount(save);
    rerender({ value: "b", save });
    await advance(800);
    await act(async () => answers[0].resolve());
    await advance(100);
    rerender({ value: "c", save });
    await advance(800);
    expect(result.current).toBe("saving");
    // Past the first save's 1600 ms: still saving.
    await advance(800);
    expect(result.current).toBe("saving");
    await act(async () => answers[1].resolve());
    await advance(1000);
    expect(result.current).toBe("saved");
  });

  it("shows a failure until the next save starts, keeps the saved value, and retries on the next edit", async () => {
    const { save, answers } = controlledSave();
    const { rerender, result } = mount(save);
    rerender({ value: "b", save });
    await advance(800);
    await act(async () => answers[0].reject(new Error("disk full")));
    expect(result.current).toBe("error");
    await advance(5000);
    expect(result.current).toBe("error");
    expect(save).toHaveBeenCalledTimes(1);

    // The failed value is not the saved one: editing on saves again.
    rerender({ value: "c", save });
    await advance(800);
    expect(save).toHaveBeenCalledTimes(2);
    expect(result.current).toBe("saving");
    await act(async () => answers[1].resolve());
    expect(result.current).toBe("saved");
  });

  it("after a failure, going back to the saved value saves nothing", async () => {
    const { save, answers } = controlledSave();
    const { rerender } = mount(save);
    rerender({ value: "b", save });
    await advance(800);
    await act(async () => answers[0].reject(new Error("no")));
    rerender({ value: "a", save });
    await advance(5000);
    expect(save).toHaveBeenCalledTimes(1);
  });

  it("saves the undo of an edit whose save is still under way", async () => {
    const { save, answers } = controlledSave();
    const { rerender, result } = mount(save);
    rerender({ value: "b", save });
    await advance(800);
    rerender({ value: "a", save });
    await act(async () => answers[0].resolve());
    await advance(800);
    expect(save).toHaveBeenCalledTimes(2);
    await act(async () => answers[1].resolve());
    expect(result.current).toBe("saved");
  });

  it("lets only the newest save's answer move the state", async () => {
    const { save, answers } = controlledSave();
    const { rerender, result } = mount(save);
    rerender({ value: "b", save });
    await advance(800);
    rerender({ value: "c", save });
    await advance(800);
    expect(save).toHaveBeenCalledTimes(2);
    // The older save answers late, then fails: the newer one is still running.
    await act(async () => answers[0].reject(new Error("late")));
    expect(result.current).toBe("saving");
    await act(async () => answers[1].resolve());
    expect(result.current).toBe("saved");
    // "c" is now the saved value.
    rerender({ value: "c", save });
    await advance(5000);
    expect(save).toHaveBeenCalledTimes(2);
  });

  it("saves a pending edit at once when the tab goes away, without awaiting it", async () => {
    const { save } = controlledSave();
    const { rerender, unmount, result } = mount(save);
    rerender({ value: "b", save });
    await advance(300);
    unmount();
    expect(save).toHaveBeenCalledTimes(1);
    expect(result.current).toBe("idle");
    await advance(5000);
    expect(save).toHaveBeenCalledTimes(1);
  });

  it("saves nothing on leaving when no edit is pending", async () => {
    const cases: [string, (props: { rerender: (p: Props) => void }, save: () => Promise<void>) => Promise<void>][] = [
      ["no edit", async () => undefined],
      [
        "undone edit",
        async ({ rerender }, save) => {
          rerender({ value: "b", save });
          await advance(300);
          rerender({ value: "a", save });
        },
      ],
      [
        "edit already saved",
        async ({ rerender }, save) => {
          rerender({ value: "b", save });
          await advance(800);
        },
      ],
    ];
    for (const [name, steps] of cases) {
      const save = vi.fn(() => Promise.resolve());
      const hook = mount(save);
      await steps(hook, save);
      const before = save.mock.calls.length;
      hook.unmount();
      expect(save.mock.calls.length, name).toBe(before);
    }
  });

  it("swallows the failure of the save made on leaving", async () => {
    const save = vi.fn(() => Promise.reject(new Error("gone")));
    const { rerender, unmount } = mount(save);
    rerender({ value: "b", save });
    unmount();
    await advance(0);
    expect(save).toHaveBeenCalledTimes(1);
  });
});
