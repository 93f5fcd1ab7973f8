// The interface's one drop-down list: a trigger button and a panel of options
// placed in the overlay root above or below the trigger.

import { Check, ChevronDown } from 'lucide-react';
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import {
  currentViewport,
  firstEnabledIndex,
  lastEnabledIndex,
  nextEnabledIndex,
  placeSelectPanel,
  type Placement,
} from './selectPlacement';

export interface SelectOption {
  value: string;
  label: string;
  hint?: string;
  disabled?: boolean;
}

export interface SelectProps {
  value: string;
  options: SelectOption[];
  onChange: (value: string) => void;
  disabled?: boolean;
  placeholder?: string;
  ariaLabel?: string;
  className?: string;
  size?: 'default' | 'compact';
  tone?: string;
  showSelectedHint?: boolean;
}

const OVERLAY_ROOT_ID = 'app-overlay-root';
const OPEN_ROOT_CLASS = 'has-app-select-open';

function overlayRoot(): HTMLElement {
  let root = document.getElementById(OVERLAY_ROOT_ID);
  if (!root) {
    root = document.createElement('div');
    root.id = OVERLAY_ROOT_ID;
    document.body.appendChild(root);
  }
  return root;
}

export function Select({
  value,
  options,
  onChange,
  disabled = false,
  placeholder = '请选择',
  ariaLabel,
  className,
  size = 'default',
  tone = 'default',
  showSelectedHint = false,
}: SelectProps) {
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const [placement, setPlacement] = useState<Placement | null>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const panelId = useId();
  const selectedIndex = options.findIndex((option) => option.value === value);
  const selected = selectedIndex >= 0 ? options[selectedIndex] : undefined;
  const disabledFlags = options.map((option) => !!option.disabled);

  const close = useCallback(() => setOpen(false), []);

  const openPanel = () => {
    if (disabled) return;
    setHighlight(selectedIndex >= 0 ? selectedIndex : options.length ? 0 : -1);
    setOpen(true);
  };

  const choose = (index: number) => {
    const option = options[index];
    if (!option || option.disabled) return;
    onChange(option.value);
    setOpen(false);
  };

  const place = useCallback(() => {
    const trigger = triggerRef.current;
    if (!trigger) return;
    const rect = trigger.getBoundingClientRect();
    setPlacement(
      placeSelectPanel(
        { top: rect.top, bottom: rect.bottom, left: rect.left, width: rect.width },
        currentViewport(),
        size,
        panelRef.current?.offsetWidth,
      ),
    );
  }, [size]);

  useLayoutEffect(() => {
    if (!open) return;
    place();
    const root = document.documentElement;
    root.classList.add(OPEN_ROOT_CLASS);
    const visual = window.visualViewport;
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    visual?.addEventListener('resize', place);
    visual?.addEventListener('scroll', place);
    return () => {
      root.classList.remove(OPEN_ROOT_CLASS);
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
      visual?.removeEventListener('resize', place);
      visual?.removeEventListener('scroll', place);
    };
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: MouseEvent) => {
      const target = event.target as Node;
      if (triggerRef.current?.contains(target) || panelRef.current?.contains(target)) return;
      close();
    };
    document.addEventListener('mousedown', onPointerDown, true);
    return () => document.removeEventListener('mousedown', onPointerDown, true);
  }, [open, close]);

  useEffect(() => {
    if (!open || highlight < 0) return;
    const item = panelRef.current?.querySelector<HTMLElement>(`[data-index="${highlight}"]`);
    item?.scrollIntoView?.({ block: 'nearest' });
  }, [open, highlight]);

  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (disabled) return;
    switch (event.key) {
      case 'ArrowDown':
      case 'ArrowUp': {
        event.preventDefault();
        if (!open) {
          openPanel();
          return;
        }
        const next = nextEnabledIndex(disabledFlags, highlight, event.key === 'ArrowDown' ? 1 : -1);
        if (next >= 0) setHighlight(next);
        return;
      }
      case 'Enter':
      case ' ':
        event.preventDefault();
        if (!open) openPanel();
        else choose(highlight);
        return;
      case 'Escape':
        if (open) {
          event.preventDefault();
          close();
        }
        return;
      case 'Home':
      case 'End':
        if (!open) return;
        event.preventDefault();
        {
          const index = event.key === 'Home' ? firstEnabledIndex(disabledFlags) : lastEnabledIndex(disabledFlags);
          if (index >= 0) setHighlight(index);
        }
        return;
      default:
    }
  };

  const classes = [
    'app-select',
    `app-select--${size}`,
    `app-select--${tone}`,
    open ? 'is-open' : '',
    disabled ? 'is-disabled' : '',
    className ?? '',
  ]
    .filter(Boolean)
    .join(' ');

  const panelStyle = placement
    ? {
        left: placement.left,
        minWidth: placement.minWidth,
        maxHeight: placement.maxHeight,
        ...(placement.placement === 'bottom' ? { top: placement.top } : { bottom: placement.bottom }),
      }
    : { visibility: 'hidden' as const };

  return (
    <div className={classes}>
      <button
        ref={triggerRef}
        type="button"
        className="app-select-trigger"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? panelId : undefined}
        aria-label={ariaLabel}
        disabled={disabled}
        onClick={() => (open ? close() : openPanel())}
        onKeyDown={onKeyDown}
      >
        <span className={selected ? 'app-select-value' : 'app-select-value is-placeholder'}>
          {selected ? selected.label : placeholder}
          {showSelectedHint && selected?.hint ? <span className="app-select-value-hint">{selected.hint}</span> : null}
        </span>
        <ChevronDown className="app-select-chevron" size={size === 'compact' ? 13 : 15} aria-hidden="true" />
      </button>
      {open
        ? createPortal(
            <div
              ref={panelRef}
              id={panelId}
              role="listbox"
              className={`app-select-panel app-select-panel--${size} app-select-panel--${tone}`}
              data-placement={placement?.placement ?? 'bottom'}
              style={panelStyle}
            >
              {options.length === 0 ? <div className="app-select-empty">暂无选项</div> : null}
              {options.map((option, index) => {
                const isSelected = index === selectedIndex;
                const optionClasses = [
                  'app-select-option',
                  isSelected ? 'is-selected' : '',
                  index === highlight ? 'is-highlighted' : '',
                ]
                  .filter(Boolean)
                  .join(' ');
                return (
                  <button
                    key={option.value}
                    type="button"
                    role="option"
                    tabIndex={-1}
                    data-index={index}
                    aria-selected={isSelected}
                    disabled={option.disabled}
                    className={optionClasses}
                    onMouseEnter={() => setHighlight(index)}
                    onMouseDown={(event) => event.preventDefault()}
                    onClick={() => choose(index)}
                  >
                    <span className="app-select-option-label">{option.label}</span>
                    {option.hint ? (
                      <span className="app-select-option-hint" title={option.hint}>
                        {option.hint}
                      </span>
                    ) : null}
                    {isSelected ? <Check className="app-select-check" size={14} aria-hidden="true" /> : null}
                  </button>
                );
              })}
            </div>,
            overlayRoot(),
          )
        : null}
    </div>
  );
}
