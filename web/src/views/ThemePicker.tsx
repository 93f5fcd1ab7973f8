// The theme picker: one card per colour theme; a click saves the theme and
// recolours every open window.

import { Check, Palette } from 'lucide-react';
import { useEffect, useState } from 'react';
import { onThemeChanged } from '../bridge/events';
import { messageOf } from '../stores/failure';
import { useAppStore } from '../stores/appStore';
import { applyTheme, normalizeThemeId } from '../theme/apply';
import { THEMES, type ThemeId } from '../theme/themes';
import { useAppearanceConfig } from './useAppearanceConfig';
import { WindowTitleBar } from './WindowTitleBar';

export function ThemePicker({ onClose }: { onClose?: () => void }) {
  const config = useAppStore((state) => state.config);
  const setTheme = useAppStore((state) => state.setTheme);
  const [selected, setSelected] = useState<ThemeId>(normalizeThemeId(config?.theme_id));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  useAppearanceConfig((fresh) => {
    setSelected(normalizeThemeId(fresh.theme_id));
  }, '外观窗读取配置失败', () => setError('读取外观配置失败'));

  useEffect(() => {
    const stop = onThemeChanged((themeId) => setSelected(applyTheme(themeId)));
    return () => void stop.then((unlisten) => unlisten());
  }, []);

  const pick = async (id: ThemeId) => {
    if (busy || id === selected) return;
    setBusy(true);
    setError('');
    try {
      await setTheme(id);
      setSelected(id);
    } catch (failure) {
      setError(messageOf(failure) || '切换配色失败');
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="window-view theme-picker" data-view="theme">
      <WindowTitleBar icon={<Palette size={16} aria-hidden="true" />} title="外观" onClose={onClose} />
      <section className="theme-picker-section">
        <h2 className="theme-picker-heading">配色主题</h2>
        <p className="theme-picker-hint">选择一套界面配色，立即生效并自动保存</p>
        <div className="theme-cards">
          {THEMES.map((theme) => {
            const active = theme.id === selected;
            return (
              <button
                key={theme.id}
                type="button"
                className={active ? 'theme-card is-selected' : 'theme-card'}
                data-theme-id={theme.id}
                aria-pressed={active}
                disabled={busy}
                onClick={() => void pick(theme.id)}
              >
                <span className="theme-card-preview" aria-hidden="true">
                  <span className="theme-card-rail" style={{ background: theme.preview.sidebar }} />
                  <span className="theme-card-stage" style={{ background: theme.preview.panel }}>
                    <span className="theme-card-bar" style={{ background: theme.preview.accent }} />
                    <span
                      className="theme-card-bar is-short"
                      style={{ background: `color-mix(in srgb, ${theme.preview.accent} 42%, ${theme.preview.panel})` }}
                    />
                  </span>
                </span>
                <span className="theme-card-copy">
                  <span className="theme-card-name">{theme.name}</span>
                  <span className="theme-card-description">{theme.description}</span>
                </span>
                {active ? (
                  <span className="theme-card-check" aria-label="当前主题">
                    <Check size={14} aria-hidden="true" />
                  </span>
                ) : null}
              </button>
            );
          })}
        </div>
        {error ? (
          <p className="theme-picker-error" role="alert">
            {error}
          </p>
        ) : null}
      </section>
    </div>
  );
}
