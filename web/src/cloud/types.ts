// Reply records of the cloud API, with the fields the interface reads.

export interface UserProfile {
  id: number;
  firstName?: string | null;
  lastName?: string | null;
  displayName?: string | null;
  username?: string | null;
  email?: string | null;
  phoneNumber?: string | null;
  status?: string;
  role?: string;
  avatarUrl?: string | null;
  createdAt?: string;
  updatedAt?: string;
}

export interface AuthSession {
  accessToken: string;
  user: UserProfile;
}

export interface AvatarUploadTicket {
  uploadUrl: string;
  objectKey: string;
  contentType: string;
  maxBytes: number;
  expiresIn: number;
  expiresAt: string;
}

export interface PageInfo {
  page: number;
  pageSize: number;
  total: number;
  totalPages: number;
}

export interface Paged<T> extends PageInfo {
  items: T[];
}

export interface CloudCategory {
  id: number;
  code: string;
  label: string;
  value: string;
  sortOrder: number;
  status: boolean;
}

export interface CloudTrackFileInfo {
  fileName: string;
  sizeBytes: number;
  mimeType: string;
  url?: string;
}

export type StemName = 'accompaniment' | 'vocal' | 'harmony' | 'lyrics';

export interface CloudTrack {
  id: number;
  title: string;
  artist: string;
  folderName: string;
  isRecommended: boolean;
  generationCount: number;
  categoryCodes: string[];
  categories: CloudCategory[];
  durationSeconds: number | null;
  status: string;
  hasLyrics: boolean;
  tracks: Record<StemName, CloudTrackFileInfo>;
  updatedAt: string;
}

export interface CloudTrackDownloads {
  id: number;
  title: string;
  artist: string;
  expiresAt: string;
  tracks: Record<StemName, CloudTrackFileInfo & { url: string }>;
  lyricsText: string;
}

export interface ConversionHealth {
  status: string;
  latencyMs: number;
  checkedAt: string;
  message: string;
}

export interface CloudVoiceModel {
  id: string;
  name: string;
  fingerprint: string;
  [key: string]: unknown;
}

export interface VoiceModelDownloads {
  fingerprint: string;
  name: string;
  expiresAt: string;
  model: { fileName: string; sizeBytes: number; url: string };
  index: { fileName: string; sizeBytes: number; url: string } | null;
}

export interface PricingTier {
  threshold: number;
  unitPrice: number;
  discountLabel: string;
}

export interface KaraokePricing {
  billingMonth: string;
  paidConsumption: number;
  baseUnitPrice: number;
  monthlyCap: number;
  unitPrice: number;
  currentDiscountRate: number;
  currentDiscountLabel: string;
  tiers: PricingTier[];
  nextTier: (PricingTier & { remainingPaidConsumption: number }) | null;
}

export interface CreditAccount {
  balance: number;
  updatedAt: string;
  karaoke: KaraokePricing;
}

export interface CreditLogEntry {
  id: string;
  amount: number;
  balance: number;
  reason: string;
  remark: string;
  toolName: string;
  createdAt: string;
}

export interface GenerationQuote {
  generationId: string;
  cloudTrackId: number;
  trackTitle: string;
  trackArtist: string;
  voiceModelFingerprint: string;
  voiceModelName: string;
  isFree: boolean;
  cost: number;
  balance: number;
  canGenerate: boolean;
  blockedReason: string | null;
  expiresAt: string;
  karaoke: KaraokePricing;
}

export interface GenerationResultFile {
  url: string;
  objectKey: string;
  fileName: string;
  sizeBytes: number;
  mimeType: string;
}

export interface CloudGeneration {
  generationId: string;
  cloudTrackId: number;
  status: string;
  progress: number;
  message: string;
  errorMessage: string | null;
  rvcJobId: string | null;
  queuePosition: number | null;
  voiceModelFingerprint: string;
  voiceModelName: string;
  isFree: boolean;
  cost: number;
  generationCount: number;
  result: GenerationResultFile | null;
}

export interface GenerationCommit {
  generationId: string;
  cloudTrackId: number;
  voiceModelFingerprint: string;
  voiceModelName: string;
  isFree: boolean;
  cost: number;
  balance: number;
  karaoke: KaraokePricing;
  generationCount: number;
}

export interface MessageSummary {
  unreadCount: number;
  hasUnread: boolean;
  lastReadAt: string | null;
  clearedAt: string | null;
  latestMessageId: string | null;
  latestPublishedAt: string | null;
}

export interface CloudMessage {
  id: string;
  title: string;
  content: string;
  publishedAt: string;
}

export interface PosterCapabilities {
  available: boolean;
  credit_balance: number;
  creditCost: number;
  imageChannels: { id: number; name: string; isDefault: boolean }[];
  modes: { playlist: boolean; text_to_image: boolean; image_edit: boolean };
}

export interface PosterTaskRequest {
  prompt: string;
  workflow: string;
  size: string;
  quality: string;
  channelId: number | string | null;
}

export interface PosterTask {
  id: string;
  task_id: string;
  status: string;
  progress: number;
  message: string;
  error: string | null;
  result: { data: { url: string }[] } | null;
  request: PosterTaskRequest;
  gallery_hidden: boolean;
  created_at: string;
  started_at: string | null;
  completed_at: string | null;
}
