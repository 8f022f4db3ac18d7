/*
 * Builds one HTML page from four sections (keys, files, port traps, adapter behaviour) and shows
 * it in the form's browser. The constructor and each language change go through retranslate, which
 * makes the whole page anew, so nothing of it is cached. The key rows are read from the live
 * actions of the window given as keysFrom. Sections gather their rows as plain text, which small
 * helpers escape and wrap in tags. Q_OS_WIN picks the platform's texts at compile time.
 */
#include "helpwindow.h"

#include "calibration.h"
#include "comports.h"
#include "portdirectory.h"
#include "programsettings.h"
#include "ui_helpwindow.h"

#include <QAction>
#include <QDir>
#include <QEvent>

HelpWindow::HelpWindow(const QString& settingsName, QWidget* keysFrom, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::HelpWindow>()), settingsName_(settingsName),
      keysFrom_(keysFrom) {
    ui->setupUi(this);
    setObjectName(QStringLiteral("HelpWindow"));
    // Only after setupUi, which creates the browser that the page is put in.
    retranslate();
}

// Defined here, where ui_helpwindow.h makes Ui::HelpWindow complete: the header only declares it,
// and the unique_ptr needs the full type to delete it.
HelpWindow::~HelpWindow() = default;

void HelpWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // The form's own texts first, then the page, so that the generated page stands over
        // whatever the form sets.
        ui->retranslateUi(this);
        retranslate();
    }
    QDialog::changeEvent(event);
}

void HelpWindow::retranslate() {
    ui->browser->setHtml(html());
}

QString HelpWindow::html() const {
    const auto esc = [](const QString& s) { return s.toHtmlEscaped(); };
    const auto row = [&](const QString& key, const QString& what) {
        // Both cells go in with one arg call: a "%2" inside the key's text stays as it is, where
        // chained calls would fill it. Callers pass plain text, as the escaping is done here.
        return QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>").arg(esc(key), esc(what));
    };
    // What each addition does, by its action's name; an action not named here
    // is listed with its text alone.
    const auto describe = [](const QString& name) -> QString {
        // Matched by object name, which stays the same when the language changes the action's
        // text.
        if (name == QLatin1String("actAutoDetect"))
            return tr("串口关闭时，在COM1到COM16上以300到38400波特率查找模块，"
                      "找到的串口和波特率选在通迅口面板中。只能接一个设备。");
        if (name == QLatin1String("actTrend"))
            return tr("按间隔读取所有温度并画出曲线，可导出CSV和PNG。");
        if (name == QLatin1String("actCalibrate"))
            return tr("在已知的参考温度下测量各通道，算出并写入新的偏移值，每次校准都记录下来。");
        if (name == QLatin1String("actConfig"))
            return tr("读取、保存、比较并写入模块的全部配置；查找总线上的所有站点；"
                      "改了波特率等参数后重启模块时，按新参数重新打开串口。");
        if (name == QLatin1String("actHelp"))
            return tr("本窗口。");
        return {};
    };

    QString keys;
    // Null once that window is destroyed; the table then has just the fixed rows below.
    if (keysFrom_) {
        for (const QAction* a : keysFrom_->actions()) {
            if (a->shortcut().isEmpty())
                continue;
            const QString key = a->shortcut().toString(QKeySequence::NativeText);
            QString title = a->text();
            // The key has its own column, so it is cut from the title: with F6, "X (F6)" becomes
            // "X". The key must be spelled as in the text, with one space before the bracket.
            title.remove(QStringLiteral(" (") + key + u')');
            const QString what = describe(a->objectName());
            keys += row(key, what.isEmpty() ? title : title + QStringLiteral(": ") + what);
        }
    }
    keys += row(tr("右键"), tr("窗口空白处：所有附加功能及语言选择。"
                               "通迅口、实时温度、偏移值设置和站地址面板上：该面板的附加功能。"));
    keys += row(QStringLiteral("--lang en|zh"), tr("以英文或中文启动；不改变保存的选择。"));

    // Paths as the platform writes them: backslashes on Windows.
    const QString settingsFile = QDir::toNativeSeparators(ProgramSettings::location(settingsName_));
    QString files;
    // The path is filled in before row escapes the whole cell, so a folder named "R&D" shows
    // correctly.
    files += row(tr("设置"), tr("%1：[Config] ComPort、Baudrate 和 Language。").arg(settingsFile));
    files += row(tr("校准记录"), QDir::toNativeSeparators(Calibration::defaultRecordPath()));
#ifdef Q_OS_WIN
    files += row(tr("串口文件"), tr("%1：[Ports] 一节中的 COMn=地址 指定COMn对应的设备或网络地址。")
                                     .arg(QDir::toNativeSeparators(ComPorts::portsFile(
                                         PortDirectory::portsFolderFor(settingsName_)))));
#else
    files += row(tr("串口目录"),
                 tr("%1：名为COMn的符号链接指定COMn对应的设备或网络地址。")
                     .arg(QDir::toNativeSeparators(PortDirectory::portsFolderFor(settingsName_))));
#endif

    QString traps;
    const auto item = [&](const QString& text) {
        traps += QStringLiteral("<li>%1</li>").arg(esc(text));
    };
#ifdef Q_OS_WIN
    // Each branch declares its own trapsTitle, which the page below needs on either platform.
    const QString trapsTitle = tr("Windows上串口不出现或打不开时");
    item(tr(
        "CH340/CH341和CP210x转换器在较旧的Windows上需要厂家的驱动"
        "（Windows 10和11通过Windows更新获取）；没有驱动时设备管理器显示未知设备，不出现COM口。"));
    item(tr("Windows给每个转换器、它插过的每个USB口各分配一个COM号，号码很快超过9和20。"
            "要改成小号码：设备管理器，该端口的属性，端口设置，高级，COM端口号。"));
    item(tr("被其他程序（终端、厂家工具）占用的串口打不开，也不列出。"));
#else
    const QString trapsTitle = tr("Linux上串口打不开时");
    item(
        tr("权限：串口设备属于dialout组。执行一次 sudo usermod -aG dialout $USER，然后重新登录。"));
    item(tr("brltty（盲文显示驱动）会占用许多CH340和CP210x USB转换器，/dev/ttyUSB0随即消失。"
            "没有盲文显示器时：sudo apt remove brltty。"));
    item(tr("ModemManager在新的/dev/ttyACM*设备出现后会探测几秒钟，使串口忙。"
            "插入后稍等，或在没有调制解调器时执行 sudo systemctl disable --now ModemManager。"));
#endif
    // Outside the platform branches: it ends the list on both.
    item(tr("串口列表只在启动时读取一次：请先插入转换器再启动。"));

    // What real adapters and buses do to the bytes, and what the program does about it.
    QString line;
    const auto lineItem = [&](const QString& text) {
        line += QStringLiteral("<li>%1</li>").arg(esc(text));
    };
    lineItem(tr("许多两线RS-485转换器发送时不关闭接收，发出的每个字节都立即送回（回显）。"
                "程序自动识别并滤除回显，无需设置；监视记录对每个串口注明一次。"
                "回显从不当作应答：只有回显时，自动查找找不到模块，写入记为无应答。"));
    lineItem(tr("总线没有偏置电阻时，应答前可能多出一两个杂散字节：完整的应答照常接收，"
                "杂散字节记为“噪声”。"));
#ifdef Q_OS_WIN
    lineItem(tr("USB转换器按延迟计时器成批交出收到的字节（FTDI默认16毫秒），每次问答都要等它。"
                "FTDI转换器的延迟计时器：设备管理器，该端口的属性，端口设置，高级，"
                "延迟计时器（毫秒），设为1。"));
#else
    lineItem(tr("USB转换器按延迟计时器成批交出收到的字节（FTDI默认16毫秒），每次问答都要等它。"
                "程序打开串口时请驱动使用低延迟；velkor-cli ports -v 显示FTDI转换器的延迟计时器"
                "及调低方法。"));
#endif

    // Headings are escaped here; the four bodies are not, since their texts were escaped when
    // added and a second pass would show the tags as text.
    return QStringLiteral("<h3>%1</h3><table cellspacing=\"4\">%2</table>"
                          "<h3>%3</h3><table cellspacing=\"4\">%4</table>"
                          "<h3>%5</h3><ul>%6</ul>"
                          "<h3>%7</h3><ul>%8</ul>")
        .arg(esc(tr("按键")), keys, esc(tr("文件")), files, esc(trapsTitle), traps,
             esc(tr("转换器的回显和延迟")), line);
}
