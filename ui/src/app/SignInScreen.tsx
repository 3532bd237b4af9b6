import { useEffect, useId, useLayoutEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent } from "react";
import { requestOtp, verifyOtp } from "../api/client";
import type { SignInResult } from "../api/types";
import {
  CODE_LENGTH,
  CODE_LIFETIME_SECS,
  countdownText,
  keptDigit,
  normalizeEmail,
  pastedDigits,
} from "./signInRules";
import { TitleBar } from "./TitleBar";

// The boxes appear, or are enabled again, only after the step changes, so the focus waits a
// moment for them; a busy machine may render them later still.
const FOCUS_DELAY_MS = 50;

const emptyDigits = () => Array<string>(CODE_LENGTH).fill("");

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message !== "" ? error.message : fallback;
}

export function SignInScreen({ onLogin }: { onLogin: (result: SignInResult) => void }) {
  const [step, setStep] = useState<"email" | "otp">("email");
  const [address, setAddress] = useState("");
  const [digits, setDigits] = useState(emptyDigits);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [countdown, setCountdown] = useState(0);
  // Counts the codes sent, so that each send restarts the second ticks.
  const [sends, setSends] = useState(0);
  // Counts the asks for the first box to take the focus; each is taken after the render it
  // arrives with, when the box is shown and enabled, however late that render comes.
  const [firstBoxFocusAsks, setFirstBoxFocusAsks] = useState(0);

  const boxes = useRef<(HTMLInputElement | null)[]>([]);
  const pendingFocus = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(false);
  const emailId = useId();
  const codeId = useId();

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(pendingFocus.current);
    };
  }, []);

  const ticking = step === "otp" && countdown > 0;
  useEffect(() => {
    if (!ticking) return;
    const timer = setInterval(() => setCountdown((left) => Math.max(0, left - 1)), 1000);
    return () => clearInterval(timer);
  }, [ticking, sends]);

  useLayoutEffect(() => {
    if (firstBoxFocusAsks > 0) boxes.current[0]?.focus();
  }, [firstBoxFocusAsks]);

  const focusBox = (index: number) => boxes.current[index]?.focus();
  const focusFirstBoxLater = () => {
    clearTimeout(pendingFocus.current);
    pendingFocus.current = setTimeout(() => setFirstBoxFocusAsks((asks) => asks + 1), FOCUS_DELAY_MS);
  };

  async function sendCode() {
    const email = normalizeEmail(address);
    if (email === "") return;
    setBusy(true);
    setError(null);
    try {
      await requestOtp(email);
      if (!mounted.current) return;
      setStep("otp");
      setCountdown(CODE_LIFETIME_SECS);
      setSends((count) => count + 1);
      setDigits(emptyDigits());
      focusFirstBoxLater();
    } catch (failure) {
      if (mounted.current) setError(messageOf(failure, "Failed to send code"));
    } finally {
      if (mounted.current) setBusy(false);
    }
  }

  async function checkCode(code: string) {
    setBusy(true);
    setError(null);
    try {
      const result = await verifyOtp(normalizeEmail(address), code);
      if (!mounted.current) return;
      onLogin(result);
    } catch (failure) {
      if (!mounted.current) return;
      setError(messageOf(failure, "Invalid code"));
      setDigits(emptyDigits());
      focusFirstBoxLater();
    } finally {
      if (mounted.current) setBusy(false);
    }
  }

  function typeDigit(index: number, typed: string) {
    const digit = keptDigit(typed);
    const next = digits.map((old, i) => (i === index ? digit : old));
    setDigits(next);
    setError(null);
    if (digit === "") return;
    if (index < CODE_LENGTH - 1) {
      focusBox(index + 1);
    } else if (next.every((d) => d !== "")) {
      void checkCode(next.join(""));
    }
  }

  function onBoxKeyDown(index: number, event: KeyboardEvent<HTMLInputElement>) {
    if (event.key === "Backspace" && digits[index] === "" && index > 0) {
      event.preventDefault();
      focusBox(index - 1);
    }
  }

  function onCodePaste(event: ClipboardEvent<HTMLDivElement>) {
    event.preventDefault();
    const pasted = pastedDigits(event.clipboardData.getData("text"));
    if (pasted.length === 0) return;
    const next = digits.map((old, i) => pasted[i] ?? old);
    setDigits(next);
    if (pasted.length === CODE_LENGTH) {
      void checkCode(pasted.join(""));
    } else {
      focusBox(pasted.length);
    }
  }

  function differentEmail() {
    clearTimeout(pendingFocus.current);
    setStep("email");
    setError(null);
    setDigits(emptyDigits());
    setCountdown(0);
  }

  if (step === "email") {
    return (
      <div className="bv-app">
        <TitleBar />
        <div className="bv-cell bv-login-hero">
          <h1>Sign in to your station</h1>
          <p>
            We send a 6-digit code to your station email.
            <br />
            No passwords, ever.
          </p>
        </div>
        <div className="bv-cell bv-login-field">
          <label className="bv-label bv-label--faint" htmlFor={emailId}>
            Station Email
          </label>
          <input
            id={emailId}
            type="email"
            autoComplete="email"
            placeholder="studio@yourstation.example"
            autoFocus
            disabled={busy}
            value={address}
            onChange={(event) => setAddress(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") void sendCode();
            }}
          />
          {error !== null && <div className="bv-login-error">{error}</div>}
        </div>
        <button
          type="button"
          className="bv-login-key"
          disabled={busy || address.trim() === ""}
          onClick={() => void sendCode()}
        >
          {busy ? "Sending…" : "Request Code"}
        </button>
      </div>
    );
  }

  return (
    <div className="bv-app">
      <TitleBar />
      <div className="bv-cell bv-login-hero">
        <h1>Enter the code</h1>
        <p>
          Sent to <b>{address}</b>
        </p>
      </div>
      <div className="bv-cell bv-login-field">
        <label className="bv-label bv-label--faint" htmlFor={codeId}>
          Code
        </label>
        <div className={error !== null ? "bv-otp bv-otp--error" : "bv-otp"} onPaste={onCodePaste}>
          {digits.map((digit, index) => (
            <input
              key={index}
              id={index === 0 ? codeId : undefined}
              ref={(element) => {
                boxes.current[index] = element;
              }}
              type="text"
              inputMode="numeric"
              autoComplete="one-time-code"
              aria-label={`Digit ${index + 1}`}
              disabled={busy}
              value={digit}
              onChange={(event) => typeDigit(index, event.target.value)}
              onKeyDown={(event) => onBoxKeyDown(index, event)}
            />
          ))}
        </div>
        <div className="bv-login-meta">
          <span className="bv-login-error">{error ?? ""}</span>
          <span className="bv-login-countdown">{countdownText(countdown)}</span>
        </div>
      </div>
      <div className="bv-cell bv-login-links">
        <button type="button" className="bv-login-ghost" onClick={differentEmail}>
          ← Different email
        </button>
        <button type="button" className="bv-login-ghost" disabled={busy} onClick={() => void sendCode()}>
          {busy ? "Sending…" : "Resend code"}
        </button>
      </div>
    </div>
  );
}
