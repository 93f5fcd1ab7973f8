// The poster style picker: a trigger naming the group and style, and a panel
// of group tabs over the chosen group's styles, placed above or below it.

import { Check, ChevronDown } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { useEscape } from '../frame/dismiss';
import { findPreset, PRESET_GROUPS } from './presets';
import { placeStylePanel, type PanelPlacement } from './rules';

export function StyleCascade({ presetId, onChange }: { presetId: string; onChange: (id: string) => void }) {
  const [open, setOpen] = useState(false);
  const [placement, setPlacement] = useState<PanelPlacement | null>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const preset = findPreset(presetId);
  const group = PRESET_GROUPS.find((entry) => entry.id === preset.groupId);

  const place = useCallback(() => {
    const trigger = triggerRef.current;
    if (!trigger) return;
    const box = trigger.getBoundingClientRect();
    setPlacement(placeStylePanel(box, window.innerWidth, window.innerHeight));
  }, []);

  const close = useCallback((refocus: boolean) => {
    setOpen(false);
    if (refocus) triggerRef.current?.focus();
  }, []);

  useLayoutEffect(() => {
    if (open) place();
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && (triggerRef.current?.contains(target) || panelRef.current?.contains(target))) return;
      close(false);
    };
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    document.addEventListener('pointerdown', onPress, true);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
      document.removeEventListener('pointerdown', onPress, true);
    };
  }, [open, place, close]);
  useEscape(() => close(true), open);

  // the chosen style takes the focus when the panel opens
  const placed = placement !== null;
  useEffect(() => {
    if (!open || !placed) return;
    panelRef.current?.querySelector<HTMLElement>('[role="option"][aria-selected="true"]')?.focus();
  }, [open, placed]);

  const chooseGroup = (groupId: string) => {
    const first = PRESET_GROUPS.find((entry) => entry.id === groupId)?.presets[0];
    if (first) onChange(first.id);
  };

  const choosePreset = (id: string) => {
    onChange(id);
    close(true);
  };

  // arrows move between tabs and between styles
  const onPanelKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    const role = target.getAttribute('role');
    const horizontal = role === 'tab' && (event.key === 'ArrowLeft' || event.key === 'ArrowRight');
    const vertical = role === 'option' && (event.key === 'ArrowUp' || event.key === 'ArrowDown');
    if (!horizontal && !vertical) return;
    event.preventDefault();
    const items = [...(panelRef.current?.querySelectorAll<HTMLElement>(`[role="${role}"]`) ?? [])];
    const step = event.key === 'ArrowLeft' || event.key === 'ArrowUp' ? -1 : 1;
    const next = items[(items.indexOf(target) + step + items.length) % items.length];
    next?.focus();
    if (horizontal && next?.dataset.groupId) chooseGroup(next.dataset.groupId);
  };

  const style = placement
    ? {
        left: placement.left,
        width: placement.width,
        height: placement.height,
        ...(placement.side === 'below' ? { top: placement.top } : { bottom: placement.bottom }),
      }
    : { visibility: 'hidden' as const };

  return (
    <div className={open ? 'maker-style-cascade open' : 'maker-style-cascade'}>
      <button
        ref={triggerRef}
        type="button"
        className="maker-style-trigger"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => (open ? close(false) : setOpen(true))}
        onKeyDown={(event) => {
          if (event.key === 'ArrowDown' && !open) {
            event.preventDefault();
            setOpen(true);
          }
        }}
      >
        <span className="maker-style-group">{group?.label || '分类'}</span>
        <span className="maker-style-label">{preset.label}</span>
        <ChevronDown size={16} aria-hidden="true" />
      </button>
      {open
        ? createPortal(
            <div
              ref={panelRef}
              role="listbox"
              aria-label="画面风格选择"
              className={`maker-style-panel is-${placement?.side ?? 'below'}`}
              style={style}
              onKeyDown={onPanelKey}
            >
              <div className="maker-style-tabs" role="tablist" aria-label="风格分类">
                {PRESET_GROUPS.map((entry) => (
                  <button
                    key={entry.id}
                    type="button"
                    role="tab"
                    data-group-id={entry.id}
                    aria-selected={entry.id === preset.groupId}
                    tabIndex={entry.id === preset.groupId ? 0 : -1}
                    className={entry.id === preset.groupId ? 'maker-style-tab active' : 'maker-style-tab'}
                    onClick={() => chooseGroup(entry.id)}
                  >
                    {entry.label}
                  </button>
                ))}
              </div>
              <div className="maker-style-options" role="group" aria-label="画面风格">
                {(group?.presets ?? []).map((entry, index) => {
                  const selected = entry.id === preset.id;
                  return (
                    <button
                      key={entry.id}
                      type="button"
                      role="option"
                      aria-selected={selected}
                      tabIndex={selected ? 0 : -1}
                      className={selected ? 'maker-style-option selected' : 'maker-style-option'}
                      onClick={() => choosePreset(entry.id)}
                    >
                      <span className="maker-style-index">{String(index + 1).padStart(2, '0')}</span>
                      <span className="maker-style-option-label">{entry.label}</span>
                      {selected ? <Check size={15} aria-hidden="true" className="maker-style-check" /> : null}
                    </button>
                  );
                })}
              </div>
            </div>,
            document.body,
          )
        : null}
    </div>
  );
}
