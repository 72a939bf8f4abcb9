import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setNativeBridge } from "@plx/shared/native";
import { FakeBridge } from "@plx/shared/testing/fakeBridge";
import { createI18n } from "../../i18n";
import type { Connection, UserRecord, UserSettingsMap } from "../../types";
import { UsersView, type UsersViewProps } from "./UsersView";

function user(id: string, extra: Partial<UserRecord> = {}): UserRecord {
  return {
    user_id: id,
    site_id: "yt",
    display_name: [{ type: "text", text: `name-${id}` }],
    avatar_url: null,
    badges: [],
    connection_id: "c1",
    comment_count: 3,
    last_seen: 0,
    is_site_ng: false,
    ...extra,
  };
}

const CONNECTIONS = [{ connection_id: "c1", name: "Main stream" } as Connection];

let bridge: FakeBridge;
let users: UserRecord[];

beforeEach(() => {
  bridge = new FakeBridge();
  users = [];
  bridge.handle("get_users", () => users);
  setNativeBridge(bridge);
});

async function mount(props: Partial<UsersViewProps> = {}, language = "ja") {
  const i18n = createI18n();
  await i18n.changeLanguage(language);
  const callbacks = { onNicknameChange: vi.fn(), onPlxNgChange: vi.fn(), onColorChange: vi.fn() };
  const all: UsersViewProps = { userSettings: {}, connections: CONNECTIONS, focusUserKey: null, ...callbacks, ...props };
  const view = render(
    <I18nextProvider i18n={i18n}>
      <UsersView {...all} />
    </I18nextProvider>,
  );
  await act(async () => {});
  const rerender = async (next: Partial<UsersViewProps>) => {
    view.rerender(
      <I18nextProvider i18n={i18n}>
        <UsersView {...all} {...next} />
      </I18nextProvider>,
    );
    await act(async () => {});
  };
  return { ...callbacks, rerender };
}

const rows = () => screen.queryAllByRole("option");
const nameOf = (row: HTMLElement) => row.querySelector("[data-name]") as HTMLElement;

describe("list", () => {
  it.each([
    { language: "ja", count: "0 ユーザー", hint: "左のリストからユーザーを選択してください" },
    { language: "en", count: "0 users", hint: "Select a user from the list on the left" },
  ])("with no users shows a count of 0 and asks to select ($language)", async ({ language, count, hint }) => {
    await mount({}, language);
    expect(screen.getByText(count)).toBeInTheDocument();
    expect(screen.getByText(hint)).toBeInTheDocument();
  });

  it("names a user by nickname, else display-name text, else user id", async () => {
    users = [
      user("u1"),
      user("u2", { display_name: [{ type: "image", url: "https://x/e.png" }] }),
      user("u3", { display_name: [{ type: "text", text: "a" }, { type: "image", url: "https://x/e.png" }, { type: "text", text: "b" }] }),
      user("u4"),
    ];
    await mount({ userSettings: { "yt::u4": { nickname: "nick", is_plx_ng: false } } });
    expect(rows().map((r) => nameOf(r).textContent)).toEqual(["name-u1", "u2", "ab", "nick"]);
    expect(rows()[0]).toHaveTextContent("3 コメント");
  });

  it.each([
    { name: "plx NG", plx: true, site: false, strike: true, color: "rgb(156, 163, 175)" },
    { name: "site NG", plx: false, site: true, strike: false, color: "rgb(239, 68, 68)" },
    { name: "both", plx: true, site: true, strike: true, color: "rgb(239, 68, 68)" },
    { name: "neither", plx: false, site: false, strike: false, color: "" },
  ])("NG marks on the name: $name", async ({ plx, site, strike, color }) => {
    users = [user("u1", { is_site_ng: site })];
    await mount({ userSettings: { "yt::u1": { nickname: "", is_plx_ng: plx } } });
    const name = nameOf(rows()[0]);
    expect(name.style.textDecoration).toBe(strike ? "line-through" : "");
    expect(name.style.color).toBe(color);
  });

  it("a failed load is logged and leaves the list as it was", async () => {
    users = [user("u1")];
    await mount();
    bridge.handle("get_users", () => {
      throw "poisoned lock: another task failed inside";
    });
    fireEvent.click(screen.getByRole("button", { name: "更新" }));
    await act(async () => {});
    expect(rows()).toHaveLength(1);
    const trace = bridge.argsOf("frontend_trace").find((a) => a.message === "Failed to load users");
    expect(trace).toMatchObject({ level: "error", fields: { error: "poisoned lock: another task failed inside" } });
  });

  it("the refresh button loads the users again", async () => {
    await mount();
    users = [user("u1")];
    expect(rows()).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "更新" }));
    await act(async () => {});
    expect(rows()).toHaveLength(1);
  });
});

describe("detail", () => {
  it("shows the selected user with connection name, counts and site NG", async () => {
    users = [user("u1", { is_site_ng: true, connection_id: "c1" }), user("u2", { connection_id: "gone" })];
    await mount({}, "en");
    fireEvent.click(rows()[0]);
    expect(rows()[0]).toHaveAttribute("aria-selected", "true");
    expect(screen.getByText("Connection: Main stream")).toBeInTheDocument();
    expect(screen.getByText("Comments: 3")).toBeInTheDocument();
    expect(screen.getByText("Yes (ban detected)")).toBeInTheDocument();
    fireEvent.click(rows()[1]);
    expect(screen.getByText("Connection: gone")).toBeInTheDocument();
    expect(screen.getByText("No")).toBeInTheDocument();
  });

  it("a focus key selects that user and fills the nickname; one not listed selects nothing visible", async () => {
    users = [user("u1"), user("u2")];
    const settings: UserSettingsMap = { "yt::u2": { nickname: "two", is_plx_ng: false } };
    const { rerender } = await mount({ userSettings: settings, focusUserKey: "yt::u2" });
    expect(screen.getByPlaceholderText("（未設定）")).toHaveValue("two");
    await rerender({ userSettings: settings, focusUserKey: "tw::nobody" });
    expect(screen.getByText("左のリストからユーザーを選択してください")).toBeInTheDocument();
  });

  it("Enter and then leaving the nickname field save the untrimmed text twice", async () => {
    users = [user("u1")];
    const { onNicknameChange } = await mount();
    fireEvent.click(rows()[0]);
    const field = screen.getByPlaceholderText("（未設定）");
    fireEvent.change(field, { target: { value: " nick " } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.blur(field);
    expect(onNicknameChange.mock.calls).toEqual([
      ["yt", "u1", " nick "],
      ["yt", "u1", " nick "],
    ]);
  });

  it("the NG check box reports the new state", async () => {
    users = [user("u1")];
    const { onPlxNgChange } = await mount({ userSettings: { "yt::u1": { nickname: "", is_plx_ng: true } } });
    fireEvent.click(rows()[0]);
    const box = screen.getByRole("checkbox", { name: "plx内NG（コメントを非表示）" });
    expect(box).toBeChecked();
    fireEvent.click(box);
    expect(onPlxNgChange).toHaveBeenCalledWith("yt", "u1", false);
  });

  it("colour codes apply only when complete; clear removes both colours", async () => {
    users = [user("u1")];
    const { onColorChange, rerender } = await mount();
    fireEvent.click(rows()[0]);
    expect(screen.queryByRole("button", { name: "クリア" })).toBeNull();
    const text = screen.getByLabelText("文字色") as HTMLInputElement;
    expect(text.value).toBe("#ffffff");
    for (const typed of ["#", "#a", "#ab", "#abc", "#abcd", "#abcde"]) fireEvent.change(text, { target: { value: typed } });
    expect(onColorChange).not.toHaveBeenCalled();
    fireEvent.change(text, { target: { value: "#ABCdef" } });
    expect(onColorChange).toHaveBeenCalledWith("yt", "u1", "textColor", "#ABCdef");

    onColorChange.mockClear();
    await rerender({ userSettings: { "yt::u1": { nickname: "", is_plx_ng: false, bgColor: "#000000" } } });
    expect(screen.getByLabelText("背景色")).toHaveValue("#000000");
    fireEvent.click(screen.getByRole("button", { name: "クリア" }));
    expect(onColorChange.mock.calls).toEqual([
      ["yt", "u1", "bgColor", undefined],
      ["yt", "u1", "textColor", undefined],
    ]);
  });

  it("badges: images only from safe addresses, names as text otherwise", async () => {
    users = [
      user("u1", {
        display_name: [{ type: "text", text: "<script>alert(1)</script>" }],
        badges: [
          { name: "Member", image_url: "https://example.invalid/m.png" },
          { name: "<b>Mod</b>", image_url: "javascript:alert(1)" },
          { name: "VIP" },
        ],
      }),
    ];
    await mount();
    fireEvent.click(rows()[0]);
    expect(screen.getByText("バッジ")).toBeInTheDocument();
    const detail = screen.getByText("バッジ").parentElement as HTMLElement;
    expect(within(detail).getAllByRole("img").map((i) => [i.getAttribute("src"), i.getAttribute("alt")])).toEqual([
      ["https://example.invalid/m.png", "Member"],
    ]);
    expect(within(detail).getByText("<b>Mod</b>")).toBeInTheDocument();
    expect(within(detail).getByText("VIP")).toBeInTheDocument();
    expect(screen.getAllByText("<script>alert(1)</script>").length).toBeGreaterThan(0);
  });
});
