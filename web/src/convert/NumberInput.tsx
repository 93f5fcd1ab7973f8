// A number field with minus and plus buttons. Typing edits the text freely;
// the text is committed on blur and Enter (normalised to the bounds and the
// step), Escape restores the current value, arrows and buttons step by one.

import { Minus, Plus } from 'lucide-react';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { formatNumber, normalizeNumber, parseTyped, stepFrom, stepOf } from './rules';

export interface NumberInputProps {
  value: number;
  onChange: (value: number) => void;
  min?: number;
  max?: number;
  step?: number;
  disabled?: boolean;
  ariaLabel?: string;
}

export function NumberInput({ value, onChange, min, max, step = 1, disabled = false, ariaLabel }: NumberInputProps) {
  const bounds = { min, max, step: stepOf(step) };
  const [text, setText] = useState(() => formatNumber(value, bounds.step));
  const focused = useRef(false);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!focused.current) setText(formatNumber(value, bounds.step));
  }, [value, bounds.step]);

  const commit = (next: number | null) => {
    const chosen = next ?? value;
    setText(formatNumber(chosen, bounds.step));
    if (next !== null && next !== value) onChange(next);
  };

  const stepBy = (direction: 1 | -1) => {
    const next = stepFrom(text, value, direction, bounds);
    commit(next);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      field.current?.blur();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      setText(formatNumber(value, bounds.step));
      focused.current = false;
      field.current?.blur();
    } else if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
      event.preventDefault();
      stepBy(event.key === 'ArrowUp' ? 1 : -1);
    }
  };

  const shown = normalizeNumber(value, bounds);
  const name = (word: string) => (ariaLabel ? `${ariaLabel}${word}` : word);
  return (
    <span className={disabled ? 'number-input is-disabled' : 'number-input'}>
      <button
        type="button"
        className="number-input-btn"
        aria-label={name('减少')}
        title={name('减少')}
        disabled={disabled || (min !== undefined && shown <= min)}
        onClick={() => stepBy(-1)}
      >
        <Minus size={13} aria-hidden="true" />
      </button>
      <input
        ref={field}
        type="text"
        inputMode="decimal"
        className="number-input-field"
        aria-label={ariaLabel}
        value={text}
        disabled={disabled}
        onFocus={() => {
          focused.current = true;
        }}
        onBlur={() => {
          const wasEditing = focused.current;
          focused.current = false;
          if (wasEditing) commit(parseTyped(text, bounds));
        }}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <button
        type="button"
        className="number-input-btn"
        aria-label={name('增加')}
        title={name('增加')}
        disabled={disabled || (max !== undefined && shown >= max)}
        onClick={() => stepBy(1)}
      >
        <Plus size={13} aria-hidden="true" />
      </button>
    </span>
  );
}
