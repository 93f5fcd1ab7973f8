// The convert dialog: voice model and conversion parameters of a requested
// song, the platform state and the quote, convert and cancel, and the
// conversion's progress. It runs nothing itself: its actions go to the main
// window's conversion flow, directly (browser preview) or through the
// conversion window's events.

import { CircleHelp, Sparkles } from 'lucide-react';
import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { afterFirstPaint } from '../bridge/bridge';
import { STORAGE_KEYS, storageGet, storageRemove, storageSet } from '../bridge/storageKeys';
import type { CloudTrack, CloudVoiceModel, GenerationQuote } from '../cloud/types';
import { Select, type SelectOption } from '../ui/Select';
import { DialogHeader } from '../views/WindowTitleBar';
import type { ConvertSettings } from './flow';
import { NumberInput } from './NumberInput';
import {
  conversionWording,
  creditNumber,
  defaultModelChoice,
  dialogProgressLabel,
  easeOutQuart,
  formatSize,
  isActiveJob,
  jobStatusWord,
  matchingQuote,
  modelFileName,
  progressAnimationMs,
  type JobRecord,
} from './rules';
import '../settings/settings.css';
import './convert.css';

export interface ConvertDialogProps {
  open: boolean;
  track: CloudTrack | null;
  voiceModels: CloudVoiceModel[];
  localRuntimeReady: boolean;
  installedFingerprints?: string[];
  job: JobRecord | null;
  error: string;
  loading: boolean;
  quote: GenerationQuote | null;
  quoteLoading: boolean;
  quoteError: string;
  rvcPlatformOnline?: boolean;
  rvcPlatformChecking?: boolean;
  rvcPlatformMessage?: string;
  /** In a window of its own the dialog fills it. */
  inWindow?: boolean;
  onClose: () => void;
  onRefreshModels: () => void;
  onCancel?: () => void;
  onPrepareQuote: (track: CloudTrack, voiceModelId: string) => void;
  onConvert: (track: CloudTrack, settings: ConvertSettings) => Promise<unknown> | void;
  /** The conversion window's size for the dialog's content (desktop program). */
  onResize?: (width: number, height: number) => void;
}

const HELP = {
  voice: '选择要套用的人声音色模型，列表来自当前账号已授权的音色。',
  device: '选择云端或本地转换。本地环境未配置时仅显示云端推理。',
  f0: '选择音高提取算法。rmvpe 更稳，harvest 可作为特殊歌曲的备选。',
  transpose: '给转换后的人声升调或降调，女声原唱转男声音色建议 -8。',
  indexRate: '控制音色索引参与比例，数值越高越贴近模型音色，过高可能带入杂音。',
  filterRadius: '平滑音高曲线，数值越高越稳，过高可能削弱转音细节。',
  resample: '设置转换结果采样率，通常保持跟随模型即可。',
  rmsMix: '控制原人声响度包络保留比例，数值越高越贴近原唱强弱变化。',
  protect: '保护呼吸声和无声段，降低撕裂或破音风险，数值越高保护越强。',
  denoise: '使用 UVR 模型减少转换产物中的持续底噪。时间会稍微长一点，十秒左右。',
} as const;

export const CONVERT_WINDOW_WIDTH = 540;
export const CONVERT_WINDOW_HEIGHT = 360;

/** The conversion window's height for its content: 360 closed; open 640, or the content held to 600..720. */
export function convertWindowHeight(advancedOpen: boolean, measured: number): number {
  if (!advancedOpen) return CONVERT_WINDOW_HEIGHT;
  if (measured > CONVERT_WINDOW_HEIGHT) return Math.min(720, Math.max(600, Math.round(measured)));
  return 640;
}

function readDefaultFingerprint(): string {
  return (storageGet(STORAGE_KEYS.defaultVoiceModelFingerprint) ?? '').trim();
}

function HelpMark({ text }: { text: string }) {
  return (
    <span className="help-mark" title={text} aria-label={text} role="img" tabIndex={0}>
      <CircleHelp size={13} aria-hidden="true" />
    </span>
  );
}

function Field({ label, help, children }: { label: string; help: string; children: ReactNode }) {
  return (
    <div className="rvc-field">
      <span className="rvc-field-label">
        {label}
        <HelpMark text={help} />
      </span>
      <span className="rvc-field-control">{children}</span>
    </div>
  );
}

/** The progress the bar shows: it follows the job, easing forward, jumping back or to a new job. */
function useShownProgress(job: JobRecord | null): number {
  const [shown, setShown] = useState(0);
  const last = useRef<{ jobId: string; value: number }>({ jobId: '', value: 0 });
  useEffect(() => {
    if (!job) {
      last.current = { jobId: '', value: 0 };
      setShown(0);
      return;
    }
    const target = Math.min(100, Math.max(0, Number.isFinite(job.progress) ? job.progress : 0));
    const from = last.current.value;
    if (job.jobId !== last.current.jobId || target <= from) {
      last.current = { jobId: job.jobId, value: target };
      setShown(target);
      return;
    }
    const duration = progressAnimationMs(target - from);
    const started = performance.now();
    let frame = 0;
    const step = (now: number) => {
      const t = Math.min(1, (now - started) / duration);
      const value = Math.round((from + (target - from) * easeOutQuart(t)) * 10) / 10;
      last.current = { jobId: job.jobId, value };
      setShown(value);
      if (t < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [job?.jobId, job?.progress, job]);
  return shown;
}

export function ConvertDialog(props: ConvertDialogProps) {
  const { open, track, voiceModels, localRuntimeReady, job, quote, quoteLoading } = props;
  const installed = props.installedFingerprints ?? [];
  const online = props.rvcPlatformOnline ?? true;
  const checking = props.rvcPlatformChecking ?? false;
  const platformMessage = props.rvcPlatformMessage ?? '';

  const [modelId, setModelId] = useState('');
  const [defaultFingerprint, setDefaultFingerprint] = useState(readDefaultFingerprint);
  const [device, setDevice] = useState('auto');
  const [transpose, setTranspose] = useState(0);
  const [f0Method, setF0Method] = useState('rmvpe');
  const [indexRate, setIndexRate] = useState(0.75);
  const [filterRadius, setFilterRadius] = useState(3);
  const [resampleSr, setResampleSr] = useState(0);
  const [rmsMixRate, setRmsMixRate] = useState(1);
  const [protect, setProtect] = useState(0.33);
  const [denoise, setDenoise] = useState(true);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [submitting, setSubmittingState] = useState(false);
  // Read by the click itself: a second click in the same task, before the disabled button is drawn, does nothing.
  const submittingNow = useRef(false);
  const setSubmitting = (value: boolean) => {
    submittingNow.current = value;
    setSubmittingState(value);
  };
  const lastQuoteKey = useRef('');
  const panelId = useId();
  const headerRef = useRef<HTMLElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const stripRef = useRef<HTMLDivElement>(null);
  const footerRef = useRef<HTMLElement>(null);
  const actions = useRef(props);
  actions.current = props;

  // Opening, or a new track while open: the choices start over (the numbers keep their values).
  useLayoutEffect(() => {
    if (!open) {
      lastQuoteKey.current = '';
      return;
    }
    const stored = readDefaultFingerprint();
    setDefaultFingerprint(stored);
    setModelId(defaultModelChoice(actions.current.voiceModels, stored));
    setDevice('auto');
    setDenoise(true);
    setAdvancedOpen(false);
    setSubmitting(false);
  }, [open, track?.id]);

  // A chosen model that left the list is replaced by the default choice.
  useEffect(() => {
    if (!open) return;
    if (!voiceModels.some((model) => model.id === modelId)) setModelId(defaultModelChoice(voiceModels, defaultFingerprint));
  }, [open, voiceModels, modelId, defaultFingerprint]);

  useEffect(() => {
    if (!localRuntimeReady && device !== 'auto') setDevice('auto');
  }, [localRuntimeReady, device]);

  const model = voiceModels.find((item) => item.id === modelId) ?? null;
  const matching = matchingQuote(quote, track?.id, model?.fingerprint);

  // The automatic quote: once per track and model while the dialog is open.
  useEffect(() => {
    if (!open || !track || !modelId || matching || quoteLoading) return;
    const key = `${track.id}::${modelId}`;
    if (lastQuoteKey.current === key) return;
    lastQuoteKey.current = key;
    actions.current.onPrepareQuote(track, modelId);
  }, [open, track, modelId, matching, quoteLoading]);

  // The button is given back once the main window answered (a job, an error or a new quote came).
  useEffect(() => {
    setSubmitting(false);
  }, [job?.jobId, job?.status, props.quoteError, quote]);
  useEffect(() => {
    if (!submitting) return;
    const timer = setTimeout(() => setSubmitting(false), 3000);
    return () => clearTimeout(timer);
  }, [submitting]);

  // The conversion window follows the content: after two frames, on open, device and panel changes.
  useEffect(() => {
    if (!open || !actions.current.onResize) return;
    let live = true;
    void afterFirstPaint().then(() => {
      if (!live) return;
      const measured =
        (headerRef.current?.offsetHeight ?? 0) +
        (bodyRef.current?.scrollHeight ?? 0) +
        (stripRef.current?.offsetHeight ?? 0) +
        (footerRef.current?.offsetHeight ?? 0) +
        2;
      actions.current.onResize?.(CONVERT_WINDOW_WIDTH, convertWindowHeight(advancedOpen, measured));
    });
    return () => {
      live = false;
    };
  }, [open, device, advancedOpen]);

  const shownProgress = useShownProgress(job);
  if (!open || !track) return null;

  const active = isActiveJob(job);
  const localDevice = device === 'cuda:0' || device === 'cpu';
  const missingModel = localDevice && !!model && !installed.includes(model.fingerprint);
  const modelOptions: SelectOption[] = voiceModels.length
    ? voiceModels.map((item) => ({
        value: item.id,
        label: installed.includes(item.fingerprint) ? `${item.name} (本机已安装)` : item.name,
        hint: modelFileName(item),
      }))
    : [{ value: '', label: '暂无音色', disabled: true }];
  const download = missingModel ? ' (缺模型将自动下载)' : '';
  const deviceOptions: SelectOption[] = [
    { value: 'auto', label: '云端推理' },
    ...(localRuntimeReady
      ? [
          { value: 'cuda:0', label: `本地 GPU${download}` },
          { value: 'cpu', label: `本地 CPU${download}` },
        ]
      : []),
  ];
  const stems = track.tracks as unknown as Record<string, { sizeBytes?: number } | undefined> | undefined;
  const size = (stems?.accompaniment?.sizeBytes ?? 0) + (stems?.vocal?.sizeBytes ?? 0);
  const offline = !online && !checking;
  const errorLine = conversionWording(offline ? platformMessage : props.quoteError || props.error);
  const canConvert =
    !!modelId && !!matching?.canGenerate && !quoteLoading && !active && online && !checking && !submitting;
  const isDefault = !!model?.fingerprint && model.fingerprint === defaultFingerprint;

  const toggleDefault = (checked: boolean) => {
    if (!model?.fingerprint) return;
    if (checked) storageSet(STORAGE_KEYS.defaultVoiceModelFingerprint, model.fingerprint);
    else storageRemove(STORAGE_KEYS.defaultVoiceModelFingerprint);
    setDefaultFingerprint(checked ? model.fingerprint : '');
  };

  const convert = () => {
    if (!canConvert || submittingNow.current) return;
    setSubmitting(true);
    const settings: ConvertSettings = {
      voiceModelId: modelId,
      device,
      transpose,
      f0Method,
      indexRate,
      filterRadius,
      resampleSr,
      rmsMixRate,
      protect,
      denoise: device === 'auto' && denoise,
    };
    Promise.resolve(props.onConvert(track, settings)).catch(() => undefined);
  };

  const quoteClass = [
    'credit-quote',
    matching?.isFree ? 'free' : '',
    (matching && !matching.canGenerate) || offline ? 'blocked' : '',
  ]
    .filter(Boolean)
    .join(' ');

  const discount = matching?.karaoke?.currentDiscountLabel ?? '';
  let quoteContent: ReactNode;
  if (checking) quoteContent = <span>正在检查算力平台状态...</span>;
  else if (!online) quoteContent = <span>{platformMessage || '算力平台不可用'}</span>;
  else if (quoteLoading) quoteContent = <span>正在计算点歌积分...</span>;
  else if (matching) {
    quoteContent = (
      <>
        <strong>{matching.isFree ? '本次免费重生成，不扣积分' : `预计消耗 ${creditNumber(matching.cost)} 积分`}</strong>
        <span>
          {matching.canGenerate
            ? `账户余额 ${creditNumber(matching.balance)} 积分${discount ? ` (${discount})` : ''}`
            : matching.blockedReason}
        </span>
      </>
    );
  } else quoteContent = <span>等待点歌积分报价...</span>;

  const progressLabel = job ? dialogProgressLabel(job) : '';
  const progressText = `${progressLabel ? `${progressLabel} ` : ''}${Math.round(shownProgress)}%`;

  return (
    <div className={props.inWindow ? 'modal-layer window-dialog-layer' : 'modal-layer'} data-no-drag="">
      <div className="convert-dialog modal-dialog" role="dialog" aria-modal="true" aria-label="音色转换">
        <DialogHeader ref={headerRef} icon={Sparkles} title="音色转换" onClose={props.onClose} />
        <div className="dialog-body convert-body" ref={bodyRef}>
          <div className="cloud-rvc-song">
            <strong className="cloud-rvc-song-title">
              {track.title}
              {track.artist ? ` - ${track.artist}` : ''}
            </strong>
            <span className="cloud-rvc-song-meta">
              {jobStatusWord(job)} · {formatSize(size)}
            </span>
          </div>
          <div className="rvc-section-primary">
            <Field label="音色模型" help={HELP.voice}>
              <Select
                value={modelId}
                options={modelOptions}
                onChange={setModelId}
                placeholder="暂无音色"
                ariaLabel="音色模型"
                tone="stage"
                showSelectedHint
              />
              {voiceModels.length > 1 ? (
                <label className="rvc-default-check" title="设为默认模型">
                  <input
                    type="checkbox"
                    aria-label="设为默认模型"
                    checked={isDefault}
                    disabled={!model?.fingerprint}
                    onChange={(event) => toggleDefault(event.target.checked)}
                  />
                  默认
                </label>
              ) : null}
            </Field>
            <Field label="变调设置" help={HELP.transpose}>
              <NumberInput value={transpose} onChange={setTranspose} min={-12} max={12} step={1} ariaLabel="升降调" />
              <button type="button" className="settings-btn rvc-inline-btn" onClick={() => setTranspose(-8)}>
                女转男
              </button>
            </Field>
          </div>
          <div className="rvc-divider" />
          <button
            type="button"
            className={advancedOpen ? 'rvc-advanced-toggle open' : 'rvc-advanced-toggle'}
            aria-expanded={advancedOpen}
            aria-controls={panelId}
            onClick={() => setAdvancedOpen((value) => !value)}
          >
            高级转换设置
          </button>
          {advancedOpen ? (
            <div className="rvc-advanced-settings" id={panelId}>
              <Field label="推理设备" help={HELP.device}>
                <Select value={device} options={deviceOptions} onChange={setDevice} ariaLabel="运行设备" tone="stage" />
              </Field>
              <Field label="音高算法" help={HELP.f0}>
                <Select
                  value={f0Method}
                  options={[
                    { value: 'rmvpe', label: 'rmvpe' },
                    { value: 'harvest', label: 'harvest' },
                  ]}
                  onChange={setF0Method}
                  ariaLabel="F0算法"
                  tone="stage"
                />
              </Field>
              <Field label="检索特征占比" help={HELP.indexRate}>
                <NumberInput value={indexRate} onChange={setIndexRate} min={0} max={1} step={0.05} ariaLabel="索引率" />
              </Field>
              <Field label="中值滤波半径" help={HELP.filterRadius}>
                <NumberInput value={filterRadius} onChange={setFilterRadius} min={0} max={7} step={1} ariaLabel="滤波半径" />
              </Field>
              <Field label="后处理重采样" help={HELP.resample}>
                <Select
                  value={String(resampleSr)}
                  options={[
                    { value: '0', label: '跟随模型' },
                    { value: '40000', label: '40000 Hz' },
                    { value: '48000', label: '48000 Hz' },
                  ]}
                  onChange={(value) => setResampleSr(Number(value))}
                  ariaLabel="重采样"
                  tone="stage"
                />
              </Field>
              <Field label="原人声响度占比" help={HELP.rmsMix}>
                <NumberInput value={rmsMixRate} onChange={setRmsMixRate} min={0} max={1} step={0.05} ariaLabel="响度混合" />
              </Field>
              <Field label="保护清辅音/呼吸声" help={HELP.protect}>
                <NumberInput value={protect} onChange={setProtect} min={0} max={0.5} step={0.01} ariaLabel="保护" />
              </Field>
              {device === 'auto' ? (
                <Field label="UVR 自动降噪" help={HELP.denoise}>
                  <button
                    type="button"
                    role="switch"
                    aria-checked={denoise}
                    aria-label="UVR降噪"
                    className={denoise ? 'settings-switch is-on' : 'settings-switch'}
                    onClick={() => setDenoise((value) => !value)}
                  >
                    <span className="settings-switch-knob" aria-hidden="true" />
                  </button>
                  <span className="rvc-switch-caption">{denoise ? '已开启' : '已关闭'}</span>
                </Field>
              ) : null}
            </div>
          ) : null}
          {job ? (
            <div
              className={active ? 'rvc-progress active' : 'rvc-progress'}
              role="progressbar"
              aria-label="转换进度"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={Math.round(shownProgress)}
            >
              <div className="rvc-progress-fill" style={{ width: `${shownProgress}%` }} />
              <span className="rvc-progress-text">{progressText}</span>
            </div>
          ) : null}
          {errorLine ? (
            <p className="rvc-dialog-error" role="alert">
              {errorLine}
            </p>
          ) : null}
        </div>
        <div className="cloud-rvc-quote-strip" ref={stripRef}>
          <div className={quoteClass}>{quoteContent}</div>
        </div>
        <footer className="dialog-footer" ref={footerRef}>
          {active && props.onCancel ? (
            <button type="button" className="settings-btn is-danger" onClick={props.onCancel}>
              取消任务
            </button>
          ) : (
            <button type="button" className="settings-btn" disabled={props.loading} onClick={props.onRefreshModels}>
              刷新音色
            </button>
          )}
          <button type="button" className="settings-btn is-primary" disabled={!canConvert} onClick={convert}>
            一键转换
          </button>
        </footer>
      </div>
    </div>
  );
}
