// The onboarding tour: a card that walks through the main window step by
// step, with a spotlight on the element each step is about.

import { useCallback, useEffect, useLayoutEffect, useState } from 'react';
import {
  TOUR_CARD_WIDTH,
  TOUR_STEPS,
  maskBands,
  spotlightFor,
  spotlightFrame,
  tourCardPosition,
  tourKeyAction,
  type Box,
  type TourStep,
} from './tourRules';
import './tour.css';

export interface OnboardingTourProps {
  open: boolean;
  onClose: () => void;
  onNavigate?: (nav: string) => void;
  steps?: readonly TourStep[];
}

const TOUR_KEYS = new Set(['Escape', 'ArrowRight', 'ArrowLeft', 'Enter']);

function measure(target: string): Box | null {
  if (!target) return null;
  const element = document.querySelector(`[data-tour="${CSS.escape(target)}"]`);
  if (!element) return null;
  const rect = element.getBoundingClientRect();
  return spotlightFor({ left: rect.left, top: rect.top, width: rect.width, height: rect.height });
}

const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });

export function OnboardingTour({ open, onClose, onNavigate, steps = TOUR_STEPS }: OnboardingTourProps) {
  const [index, setIndex] = useState(0);
  const [spot, setSpot] = useState<Box | null>(null);
  const [view, setView] = useState(viewport);
  const step = steps[Math.min(index, steps.length - 1)];
  const last = index >= steps.length - 1;

  useEffect(() => {
    if (open) setIndex(0);
  }, [open]);

  const remeasure = useCallback(() => {
    if (!step) return;
    setView(viewport());
    setSpot(measure(step.target));
  }, [step]);

  useLayoutEffect(() => {
    if (!open || !step) return;
    if (step.nav && onNavigate) onNavigate(step.nav);
    remeasure();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      remeasure();
      timer = setTimeout(remeasure, 80);
    });
    window.addEventListener('resize', remeasure);
    window.addEventListener('scroll', remeasure, true);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      window.removeEventListener('resize', remeasure);
      window.removeEventListener('scroll', remeasure, true);
    };
    // onNavigate is the caller's; a new function identity must not re-run the step
  }, [open, step, remeasure]);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (!TOUR_KEYS.has(event.key)) return;
      event.preventDefault();
      event.stopPropagation();
      const action = tourKeyAction(event.key, index, steps.length);
      if (action === 'close') onClose();
      else if (action === 'next') setIndex(index + 1);
      else if (action === 'back') setIndex(index - 1);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open, index, steps.length, onClose]);

  if (!open || !step) return null;
  const card = tourCardPosition(spot, view);
  const box = (b: Box) => ({ left: b.left, top: b.top, width: b.width, height: b.height });

  return (
    <div className="onboarding-tour" role="dialog" aria-modal="true" aria-label="新手引导" data-step={step.id}>
      {spot ? (
        <>
          {maskBands(spot, view).map((band, i) => (
            <div key={i} className="onboarding-mask" style={box(band)} />
          ))}
          <div className="onboarding-spotlight" style={box(spotlightFrame(spot, view))} />
        </>
      ) : (
        <div className="onboarding-mask onboarding-mask-full" />
      )}
      <div className="onboarding-card" style={{ left: card.left, top: card.top, width: TOUR_CARD_WIDTH }}>
        <div className="onboarding-card-head">
          <span className="onboarding-card-title">{step.title}</span>
          <span className="onboarding-card-progress">{`${index + 1}/${steps.length}`}</span>
        </div>
        <p className="onboarding-card-body">{step.body}</p>
        <div className="onboarding-card-actions">
          <button type="button" className="onboarding-skip" onClick={onClose}>
            跳过
          </button>
          <span className="onboarding-card-nav">
            {index > 0 ? (
              <button type="button" className="onboarding-back" onClick={() => setIndex(index - 1)}>
                上一步
              </button>
            ) : null}
            <button
              type="button"
              className="onboarding-next"
              onClick={() => (last ? onClose() : setIndex(index + 1))}
            >
              {last ? '完成' : '下一步'}
            </button>
          </span>
        </div>
      </div>
    </div>
  );
}
