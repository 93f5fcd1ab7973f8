// The skin picker: one card per interface skin.

import { Check, LayoutTemplate } from 'lucide-react';
import { useEffect, useState, type CSSProperties } from 'react';
import { closeCurrentWindow } from '../bridge/bridge';
import { onSkinChanged } from '../bridge/events';
import { messageOf } from '../stores/failure';
import { useAppStore } from '../stores/appStore';
import { applySkin, normalizeSkin } from '../theme/apply';
import { SKINS, type SkinId } from '../theme/themes';
import { useAppearanceConfig } from './useAppearanceConfig';
import { WindowTitleBar } from './WindowTitleBar';

export function SkinPicker() {
  const setSkin = useAppStore((state) => state.setSkin);
  const [selected, setSelected] = useState<SkinId>(normalizeSkin());
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  useAppearanceConfig((fresh) => {
    setSelected(normalizeSkin(fresh.ui_skin));
  }, '皮肤选择窗读取配置失败', () => setError('读取外观配置失败'));

  useEffect(() => {
    const stop = onSkinChanged(() => setSelected(applySkin()));
    return () => void stop.then((unlisten) => unlisten());
  }, []);

  const pick = async (id: SkinId) => {
    if (busy) return;
    setBusy(true);
    setError('');
    try {
      await setSkin(id, { markPicked: true });
      setSelected(id);
      await closeCurrentWindow();
    } catch (failure) {
      setError(messageOf(failure) || '切换风格失败');
    } finally {
      setBusy(false);
    }
  };

  const closeKeepingPlayer = async () => {
    try {
      await setSkin('player', { markPicked: true });
    } catch {
      // closing never fails on the save
    }
    await closeCurrentWindow();
  };

  return (
    <div className="window-view skin-picker" data-view="skin-picker">
      <WindowTitleBar
        icon={<LayoutTemplate size={16} aria-hidden="true" />}
        title="选择界面风格"
        onClose={() => void closeKeepingPlayer()}
      />
      <section className="skin-picker-body">
        <div className="skin-picker-head motion-enter" style={{ '--motion-index': 0 } as CSSProperties}>
          <h2>选择界面风格</h2>
          <p>经典保留当前排版；播放器为音乐 App 式曲库与舞台。可在外观中随时切换。</p>
        </div>
        <div className="skin-cards">
          {SKINS.map((skin, index) => {
            const active = skin.id === selected;
            const style = {
              '--skin-stage': skin.preview.stage,
              '--skin-panel': skin.preview.panel,
              '--skin-accent': skin.preview.accent,
              '--motion-index': index + 1,
            } as CSSProperties;
            return (
              <button
                key={skin.id}
                type="button"
                className={active ? 'skin-card motion-enter is-selected' : 'skin-card motion-enter'}
                style={style}
                disabled={busy}
                onClick={() => void pick(skin.id)}
              >
                <span className="skin-card-preview" aria-hidden="true">
                  <span className="skin-card-rail" />
                  <span className="skin-card-stage">
                    <span className="skin-card-bar" />
                    <span className="skin-card-bar" />
                    <span className="skin-card-bar" />
                  </span>
                </span>
                <span className="skin-card-name">{skin.name}</span>
                <span className="skin-card-tagline">{skin.tagline}</span>
                <span className="skin-card-description">{skin.description}</span>
                {active ? (
                  <span className="skin-card-check" aria-label="当前风格">
                    <Check size={14} aria-hidden="true" />
                  </span>
                ) : null}
              </button>
            );
          })}
        </div>
        {error ? (
          <p className="skin-picker-error" role="alert">
            {error}
          </p>
        ) : null}
      </section>
    </div>
  );
}
